#include "app/win32/fit_text.h"

#include "app/resource.h"

#include <vector>

namespace {

const char szOldProc[] = "Zentab.ElideOldProc";
const char szSide[] = "Zentab.ElideSide";

// Selects the control's font (the system font when it has none) into a DC for as long as it
// lives.
class ControlFontDC {
public:
    explicit ControlFontDC(HWND hCtrl, HDC hDC = nullptr)
        : m_hWnd(hCtrl), m_hDC(hDC != nullptr ? hDC : GetDC(hCtrl)), m_bOwn(hDC == nullptr) {
        auto hFont = reinterpret_cast<HFONT>(SendMessageA(hCtrl, WM_GETFONT, 0, 0));
        m_hOld = SelectObject(m_hDC, hFont != nullptr ? static_cast<HGDIOBJ>(hFont)
                                                      : GetStockObject(SYSTEM_FONT));
    }
    ~ControlFontDC() {
        SelectObject(m_hDC, m_hOld);
        if (m_bOwn)
            ReleaseDC(m_hWnd, m_hDC);
    }
    ControlFontDC(const ControlFontDC&) = delete;
    ControlFontDC& operator=(const ControlFontDC&) = delete;
    HDC Get() const { return m_hDC; }

private:
    HWND m_hWnd;
    HDC m_hDC;
    bool m_bOwn;
    HGDIOBJ m_hOld;
};

bool IsEdit(HWND hCtrl) {
    char szClass[16] = {};
    GetClassNameA(hCtrl, szClass, sizeof szClass);
    return lstrcmpiA(szClass, "Edit") == 0;
}

int TextWidth(HDC hDC, const std::wstring& text) {
    SIZE size = {};
    GetTextExtentPoint32W(hDC, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

// The ellipsis character when the font has it, else three full stops.
std::wstring EllipsisFor(HDC hDC) {
    WORD nGlyph = 0;
    const wchar_t szMark[] = L"\u2026";
    if (GetGlyphIndicesW(hDC, szMark, 1, &nGlyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 &&
        nGlyph != 0xFFFF)
        return szMark;
    return L"...";
}

// What the static itself would pass to DrawText for its style.
UINT StaticDrawFlags(HWND hStatic) {
    const LONG nStyle = GetWindowLongA(hStatic, GWL_STYLE);
    UINT nFlags = DT_SINGLELINE | DT_VCENTER;
    switch (nStyle & SS_TYPEMASK) {
    case SS_CENTER:
        nFlags |= DT_CENTER;
        break;
    case SS_RIGHT:
        nFlags |= DT_RIGHT;
        break;
    default:
        nFlags |= DT_LEFT;
        break;
    }
    if ((nStyle & SS_NOPREFIX) != 0)
        nFlags |= DT_NOPREFIX;
    return nFlags;
}

void PaintElided(HWND hStatic, HDC hDC, ElideSide side) {
    RECT rc;
    GetClientRect(hStatic, &rc);
    // The dialog chooses the colours and the brush, as it does for the static's own painting.
    auto hBrush = reinterpret_cast<HBRUSH>(SendMessageA(GetParent(hStatic), WM_CTLCOLORSTATIC,
                                                        reinterpret_cast<WPARAM>(hDC),
                                                        reinterpret_cast<LPARAM>(hStatic)));
    FillRect(hDC, &rc, hBrush != nullptr ? hBrush : GetSysColorBrush(COLOR_BTNFACE));
    ControlFontDC font(hStatic, hDC);
    if (!IsWindowEnabled(hStatic))
        SetTextColor(hDC, GetSysColor(COLOR_GRAYTEXT));
    SetBkMode(hDC, TRANSPARENT);
    const std::wstring shown = ElideText(hDC, ControlTextW(hStatic), rc.right - rc.left, side);
    DrawTextW(hDC, shown.c_str(), static_cast<int>(shown.size()), &rc,
              StaticDrawFlags(hStatic) | DT_NOPREFIX);
}

LRESULT CALLBACK ElidingStaticProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto pfnOld = reinterpret_cast<WNDPROC>(GetPropA(hWnd, szOldProc));
    if (pfnOld == nullptr)
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    switch (uMsg) {
    case WM_PAINT:
    case WM_PRINTCLIENT: {
        if (ControlTextFits(hWnd))
            break;
        const auto side = static_cast<ElideSide>(reinterpret_cast<INT_PTR>(GetPropA(hWnd, szSide)));
        if (uMsg == WM_PRINTCLIENT) {
            PaintElided(hWnd, reinterpret_cast<HDC>(wParam), side);
        } else {
            PAINTSTRUCT ps;
            HDC hDC = BeginPaint(hWnd, &ps);
            PaintElided(hWnd, hDC, side);
            EndPaint(hWnd, &ps);
        }
        return 0;
    }
    case WM_SETTEXT: {
        // The static repaints only what its new text covers; the whole box must go when the
        // shortened form changes with it.
        const LRESULT nResult = CallWindowProcA(pfnOld, hWnd, uMsg, wParam, lParam);
        InvalidateRect(hWnd, nullptr, TRUE);
        return nResult;
    }
    case WM_NCDESTROY:
        SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pfnOld));
        RemovePropA(hWnd, szOldProc);
        RemovePropA(hWnd, szSide);
        break;
    default:
        break;
    }
    return CallWindowProcA(pfnOld, hWnd, uMsg, wParam, lParam);
}

// A label's text as the static draws it, one entry a line: "&&" shows as "&", a single "&" marks
// the mnemonic and takes no room.
std::vector<std::wstring> LabelLines(const std::wstring& text) {
    std::vector<std::wstring> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t ch = text[i];
        if (ch == L'&' && i + 1 < text.size())
            ch = text[++i];
        if (ch == L'\n')
            lines.emplace_back();
        else if (ch != L'\r')
            lines.back() += ch;
    }
    return lines;
}

bool IsFixedTextLabel(HWND hCtrl) {
    char szClass[16] = {};
    GetClassNameA(hCtrl, szClass, sizeof szClass);
    const LONG nType = GetWindowLongA(hCtrl, GWL_STYLE) & SS_TYPEMASK;
    return lstrcmpiA(szClass, "Static") == 0 && GetDlgCtrlID(hCtrl) == IDC_STATIC &&
           (nType == SS_LEFT || nType == SS_CENTER || nType == SS_RIGHT) &&
           GetWindowTextLengthW(hCtrl) > 0;
}

bool LabelsFit(HDC hDC, HFONT hFont, const std::vector<HWND>& labels) {
    const HGDIOBJ hOld = SelectObject(hDC, hFont);
    bool bFit = true;
    for (HWND hLabel : labels) {
        RECT rc;
        GetClientRect(hLabel, &rc);
        for (const std::wstring& line : LabelLines(ControlTextW(hLabel)))
            bFit = bFit && TextWidth(hDC, line) <= rc.right;
    }
    SelectObject(hDC, hOld);
    return bFit;
}

} // namespace

std::wstring ControlTextW(HWND hCtrl) {
    const int cch = GetWindowTextLengthW(hCtrl);
    std::vector<wchar_t> buf(static_cast<size_t>(cch) + 1);
    const int nGot = GetWindowTextW(hCtrl, buf.data(), cch + 1);
    return std::wstring(buf.data(), static_cast<size_t>(nGot > 0 ? nGot : 0));
}

int ControlTextRoom(HWND hCtrl) {
    RECT rc = {};
    if (IsEdit(hCtrl))
        SendMessageA(hCtrl, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rc));
    else
        GetClientRect(hCtrl, &rc);
    return rc.right - rc.left;
}

int ControlTextWidth(HWND hCtrl, const std::wstring& text) {
    ControlFontDC dc(hCtrl);
    return TextWidth(dc.Get(), text);
}

bool ControlTextFits(HWND hCtrl) {
    const std::wstring text = ControlTextW(hCtrl);
    return text.empty() || ControlTextWidth(hCtrl, text) <= ControlTextRoom(hCtrl);
}

std::wstring ElideText(HDC hDC, const std::wstring& text, int cxRoom, ElideSide side) {
    if (TextWidth(hDC, text) <= cxRoom)
        return text;
    const std::wstring mark = EllipsisFor(hDC);
    // Texts here are a few dozen characters at most: dropping one at a time is quick enough.
    for (size_t nKeep = text.size(); nKeep-- > 0;) {
        const std::wstring shown = side == ElideSide::Start
                                       ? mark + text.substr(text.size() - nKeep)
                                       : text.substr(0, nKeep) + mark;
        if (TextWidth(hDC, shown) <= cxRoom)
            return shown;
    }
    return mark;
}

void InstallElidingPaint(HWND hStatic, ElideSide side) {
    if (hStatic == nullptr || GetPropA(hStatic, szOldProc) != nullptr)
        return;
    SetPropA(hStatic, szSide, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(side)));
    const LONG_PTR nOld = GetWindowLongPtrA(hStatic, GWLP_WNDPROC);
    SetPropA(hStatic, szOldProc, reinterpret_cast<HANDLE>(nOld));
    SetWindowLongPtrA(hStatic, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ElidingStaticProc));
}

HFONT FitFixedLabels(HWND hDlg) {
    std::vector<HWND> labels;
    for (HWND hChild = GetWindow(hDlg, GW_CHILD); hChild != nullptr;
         hChild = GetWindow(hChild, GW_HWNDNEXT)) {
        if (IsFixedTextLabel(hChild))
            labels.push_back(hChild);
    }
    auto hDialogFont = reinterpret_cast<HFONT>(SendMessageA(hDlg, WM_GETFONT, 0, 0));
    LOGFONTW lf = {};
    if (labels.empty() || hDialogFont == nullptr || GetObjectW(hDialogFont, sizeof lf, &lf) == 0)
        return nullptr;
    HDC hDC = GetDC(hDlg);
    HFONT hFitted = nullptr;
    if (!LabelsFit(hDC, hDialogFont, labels)) {
        // A bitmap face has few sizes: besides the dialog's face in outline form, its outline
        // successor, made with the same widths, whose sizes go by single pixels. Down to seven
        // eighths of the dialog font, below which the labels would no longer read as the
        // dialog's.
        const std::wstring dialogFace = lf.lfFaceName;
        const LONG nHeight = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
        lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
        lf.lfWidth = 0;
        for (LONG nTry = nHeight; nTry * 8 >= nHeight * 7 && hFitted == nullptr; --nTry) {
            for (const std::wstring& face : {dialogFace, std::wstring(L"Microsoft Sans Serif")}) {
                lf.lfHeight = -nTry;
                lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
                HFONT hFont = CreateFontIndirectW(&lf);
                if (hFont != nullptr && LabelsFit(hDC, hFont, labels)) {
                    hFitted = hFont;
                    break;
                }
                if (hFont != nullptr)
                    DeleteObject(hFont);
            }
        }
    }
    ReleaseDC(hDlg, hDC);
    if (hFitted != nullptr) {
        for (HWND hLabel : labels)
            SendMessageA(hLabel, WM_SETFONT, reinterpret_cast<WPARAM>(hFitted), FALSE);
    }
    return hFitted;
}
