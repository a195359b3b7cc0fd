// Zentab.exe: the application object and the program's entry.

#include "app/win32/levadi_app.h"

CLevadiApp theApp;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return RunApplication();
}
