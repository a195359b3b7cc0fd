#pragma once
// Texts wider than their control: how wide a control's text is in the control's own font, how
// much room the control has for it, and a painter for result statics that marks a cut text with
// an ellipsis instead of clipping it silently.

#include "app/levadi_dlg.h"
#include "support/platform.h"

#include <string>

// The control's window text in the code page of its window procedure, widened.
std::wstring ControlTextW(HWND hCtrl);
// The width the control has for one line of text: an edit's formatting rectangle, a static's
// client area.
int ControlTextRoom(HWND hCtrl);
// The width of one line of text drawn in the control's font.
int ControlTextWidth(HWND hCtrl, const std::wstring& text);
// True when the control's whole text (one line) fits its room.
bool ControlTextFits(HWND hCtrl);
// The text shortened at one end, with an ellipsis in place of the lost characters, to the
// longest form that fits cxRoom in the font selected into hDC.
std::wstring ElideText(HDC hDC, const std::wstring& text, int cxRoom, ElideSide side);
// Lets a single-line static draw a text that does not fit as ElideText shortens it; a text that
// fits is drawn by the static itself. The window text stays whole.
void InstallElidingPaint(HWND hStatic, ElideSide side);

// The dialog's fixed labels (statics with no ID of their own) must show their texts whole. When
// one of them does not fit its box in the dialog's font, as happens when the system draws that
// font wider than the one the template was made for, all of them get the dialog's face (or its
// outline successor) a little smaller, the largest size at which every one fits; the layout
// stays as the template has it.
// Returns that font, which the caller deletes after the dialog, or null when none was needed
// (or none fits).
HFONT FitFixedLabels(HWND hDlg);
