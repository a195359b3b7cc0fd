#pragma once
// The application object: names the framework's registry key, runs the calculator modally and
// ends the program when the calculator closes.

#include "app/win32/framework.h"

class CLevadiApp : public CWinApp {
public:
    CLevadiApp() = default;

    BOOL InitInstance() override;
    // The command map: ID_HELP goes to OnHelp.
    bool OnCmdMsg(UINT nID) override;
};

extern CLevadiApp theApp;
