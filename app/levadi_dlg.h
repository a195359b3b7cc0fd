#pragma once
// The calculator's logic: a view-model over the controls of dialog template 102. It reads and
// writes controls by ID through IDialogWindow and never sees a window-system object; each front
// end (Qt, Win32, the terminal) implements IDialogWindow and forwards its events here.

#include "app/resource.h"
#include "taxcalc/taxcalc.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

using ICON_HANDLE = void*;

// The window operations the handlers perform; texts are 8-bit (Windows-1252) as in the controls.
class IDialogWindow {
public:
    virtual ~IDialogWindow() = default;

    virtual std::string GetDlgItemText(int nID) = 0;
    virtual void SetDlgItemText(int nID, const std::string& text) = 0;
    // Signed decimal; empty or non-numeric text reads as 0.
    virtual int GetDlgItemInt(int nID) = 0;
    virtual void SetDlgItemInt(int nID, int nValue) = 0;
    virtual void EnableDlgItem(int nID, bool bEnable) = 0;
    virtual void SetFocusDlgItem(int nID) = 0;
    // Select all text of an edit (0 to -1) and scroll the caret into view.
    virtual void SelectAllAndScrollCaret(int nID) = 0;
    virtual void LimitText(int nID, int nMaxChars) = 0;
    // A message with an OK button, the exclamation icon and the program's name as caption.
    virtual void MessageBox(const std::string& text) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    // Opens a URL with the desktop's handler ("open"); the result is not looked at.
    virtual void OpenURL(const std::string& url) = 0;
    // String table entry; empty when missing.
    virtual std::string LoadString(int nID) = 0;
    virtual bool HasSystemMenu() = 0;
    virtual void AppendSystemMenuSeparator() = 0;
    virtual void AppendSystemMenuItem(unsigned nCommandID, const std::string& text) = 0;
    virtual ICON_HANDLE LoadIcon(int nResourceID) = 0;
    virtual void SetBigIcon(ICON_HANDLE hIcon) = 0;
    // Runs the About box (template 100) modally; its result is ignored.
    virtual void RunAboutBox() = 0;
    // The framework's default processing of a system command.
    virtual void DefaultSysCommand(unsigned nID, std::intptr_t lParam) = 0;
    // Runs the Settings dialog modally; true when it stored the settings. A window without one
    // (the terminal's) opens nothing.
    virtual bool RunSettingsBox() { return false; }
};

// Messages for the result codes 0x80040200 + row; row 1 serves every other code too.
extern const char* const g_resultMessages[6];
const char* ResultMessage(HRESULT hr);

// A control's text read as a signed decimal number, as GetDlgItemInt with signed conversion reads
// it: of the first 29 characters, white space is skipped, then an optional "+" or "-", then the
// digits up to the first other character. No digits, or a value beyond 2147483647 either way,
// reads as 0. Every front end reads its controls' numbers through this one function.
int DlgTextToInt(const std::string& text);

// Rate text: "--" for 0, else "%7.5f" with trailing zeros and a trailing point removed, then "%".
// The text lives in a buffer of the formatter's own, overwritten by every call on the same thread.
const char* FormatRate(float fRate);

// Which end of a field's text gives way when the text is wider than the field.
enum class ElideSide { Start, End };

// A field the calculator writes texts into that may be wider than the field.
struct FIT_FIELD {
    int nID;
    ElideSide side;
};

class CLevadiDlg {
public:
    explicit CLevadiDlg(IDialogWindow& wnd);
    CLevadiDlg(const CLevadiDlg&) = delete;
    CLevadiDlg& operator=(const CLevadiDlg&) = delete;

    // No handler lets an exception reach a front end. Running out of memory during Calculate shows
    // "Unknown error condition" (what the query's own catch-all gives) and still ends with the ZIP
    // edit focused and the wait cursor ended; in the other handlers it ends the handler quietly.
    bool OnInitDialog();
    void OnSysCommand(unsigned nID, std::intptr_t lParam);
    void OnChangeZip();
    void OnOK();
    void OnChangeAmount();
    void OnAccountLogin();

    // Banner font rule: true when a colour request for this control wants the banner font.
    static bool WantsBannerFont(bool bStaticControl, int nCtrlID);
    // The result fields, whose texts (amounts, rates, names) may be wider than the field, and the
    // end of each that gives way; the front ends draw such a text shortened with an ellipsis.
    static std::span<const FIT_FIELD> FitFields();
    // The side of one field; nullopt for a control that is not a result field.
    static std::optional<ElideSide> ElideSideOf(int nCtrlID);
    // Where the icon of a minimised window is drawn (truncating divisions).
    static void IconPosition(int nClientWidth, int nClientHeight, int cxIcon, int cyIcon, int* px,
                             int* py);
    // The account page's URL for a customer ID, or empty when the host makes it longer than 79
    // characters.
    static std::string AccountURL(const std::string& accountHost, std::uint32_t nMID);

    CTaxCalcImp m_taxCalc;
    ICON_HANDLE m_hIcon = nullptr;
    bool m_bWritingBack = false;
    // Result code of the last Calculate (0 before the first), for front ends that report it.
    HRESULT m_hrLastResult = 0;

private:
    void Calculate();
    void ApplyAmount();
    // The stored customer ID into its control; 0 leaves the control empty.
    void ShowCustomerID(bool bClearWhenUnset);

    IDialogWindow& m_wnd;
};
