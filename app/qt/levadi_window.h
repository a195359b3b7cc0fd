#pragma once
// The Qt front end of the calculator: a fixed-size window laid out from dialog template 102 that
// implements IDialogWindow for CLevadiDlg and forwards its widgets' events to it. The rules live
// in CLevadiDlg; this class only maps control IDs to widgets.

#include "app/levadi_dlg.h"

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QProxyStyle>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QFont;
class QLineEdit;
class QWidget;

// The program icon at 16, 24, 32, 48, 64, 128 and 256 pixels.
QIcon ProgramIcon();
// The caption of message boxes: the program file's name without its extension.
QString ProgramTitle();
// The 8-point dialog font of the templates, and the 16-point banner font.
QFont DialogFont();
QFont BannerFont();
// A message with an OK button and the warning icon, captioned with the program's name, in the
// parent's font.
void ShowMessageBox(QWidget* pParent, const QString& text);
// Conversions between the controls' 8-bit texts (Windows-1252) and Qt's.
QString QStringFromAnsi(const std::string& text);
std::string AnsiFromQString(const QString& text);

// The style of the programs' push buttons: the platform's, with keyboard focus drawn as a dotted
// rectangle inside the button, so that focus never looks like the default button's outline.
class CFocusStyle : public QProxyStyle {
    Q_OBJECT
public:
    CFocusStyle();
    void drawControl(ControlElement element, const QStyleOption* pOption, QPainter* pPainter,
                     const QWidget* pWidget = nullptr) const override;
};
// One such style for the whole program; a widget does not own the style it is given.
QStyle* FocusStyle();

// A sunken result field. A text wider than the field is drawn shortened, with an ellipsis at the
// end that gives way, and the field's tooltip shows it whole; the label's text stays whole.
class CFitLabel : public QLabel {
    Q_OBJECT
public:
    CFitLabel(const QString& text, Qt::TextElideMode elide, QWidget* pParent);
    // The width the label has for its text, and whether its text fits it.
    int TextRoom() const;
    bool TextFits() const;
    // Sets the text and the tooltip that goes with it.
    void SetFieldText(const QString& text);

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    Qt::TextElideMode m_elide;
};

class CQtAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CQtAboutDlg(QWidget* pParent);
};

class CQtLevadiDlg : public QDialog, public IDialogWindow {
    Q_OBJECT
public:
    explicit CQtLevadiDlg(QWidget* pParent = nullptr);
    ~CQtLevadiDlg() override;

    // The widget of a control ID, or null; and every control in template order.
    QWidget* Control(int nID) const;
    const std::vector<QWidget*>& TemplateControls() const { return m_controls; }
    // The entries of the window's context menu (the system menu's additions).
    const std::vector<std::pair<unsigned, QString>>& MenuItems() const { return m_menuItems; }

    // IDialogWindow
    std::string GetDlgItemText(int nID) override;
    void SetDlgItemText(int nID, const std::string& text) override;
    int GetDlgItemInt(int nID) override;
    void SetDlgItemInt(int nID, int nValue) override;
    void EnableDlgItem(int nID, bool bEnable) override;
    void SetFocusDlgItem(int nID) override;
    void SelectAllAndScrollCaret(int nID) override;
    void LimitText(int nID, int nMaxChars) override;
    void MessageBox(const std::string& text) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void OpenURL(const std::string& url) override;
    std::string LoadString(int nID) override;
    bool HasSystemMenu() override;
    void AppendSystemMenuSeparator() override;
    void AppendSystemMenuItem(unsigned nCommandID, const std::string& text) override;
    ICON_HANDLE LoadIcon(int nResourceID) override;
    void SetBigIcon(ICON_HANDLE hIcon) override;
    void RunAboutBox() override;
    void DefaultSysCommand(unsigned nID, std::intptr_t lParam) override;
    bool RunSettingsBox() override;

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    void CreateControls(double dScale);
    void OnEditTextChanged(QLineEdit* pEdit);
    // An edit scrolls a text wider than itself; its tooltip then shows the text whole.
    static void UpdateEditToolTip(QLineEdit* pEdit);

    QIcon m_icon;
    std::vector<QWidget*> m_controls;
    std::map<int, QWidget*> m_byID;
    std::map<QLineEdit*, int> m_textLimits;
    // Unsigned 0 stands for a separator.
    std::vector<std::pair<unsigned, QString>> m_menuItems;
    std::unique_ptr<CLevadiDlg> m_pLogic;
};
