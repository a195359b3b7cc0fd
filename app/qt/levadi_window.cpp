#include "app/qt/levadi_window.h"

#include "app/qt/dialog_template.h"
#include "app/qt/settings_window.h"
#include "support/text.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShortcut>
#include <QStyleOption>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// Windows sends SC_CLOSE through the system menu's default processing; nothing else of the
// default processing applies to a window whose frame the window manager owns.
constexpr unsigned SC_CLOSE_COMMAND = 0xF060;
// The edit controls' default limit when nothing else was asked for.
constexpr int nDefaultEditLimit = 32767;

// The screen's logical dpi relative to the 96 dpi at which the template's units are defined.
double ScreenScale(const QWidget* pWidget) {
    const QScreen* pScreen = pWidget->screen();
    if (pScreen == nullptr) {
        pScreen = QGuiApplication::primaryScreen();
    }
    if (pScreen == nullptr) {
        return 1.0;
    }
    return pScreen->logicalDotsPerInchX() / 96.0;
}

// The room a line edit leaves its text: the style's contents rectangle less the text margins
// and the edit's own two pixels on each side.
int LineEditTextRoom(const QLineEdit* pEdit) {
    QStyleOptionFrame option;
    option.initFrom(pEdit);
    option.rect = pEdit->rect();
    option.lineWidth = pEdit->hasFrame() ? pEdit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth,
                                                                       &option, pEdit)
                                         : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    option.features = QStyleOptionFrame::None;
    const QRect rc = pEdit->style()->subElementRect(QStyle::SE_LineEditContents, &option, pEdit);
    const QMargins margins = pEdit->textMargins();
    return rc.width() - margins.left() - margins.right() - 2 * 2;
}

const Qt::WindowFlags dialogFrameFlags = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

QLabel* MakeStatic(const DLG_ITEM& item, QWidget* pParent) {
    // The fields the calculator writes may get texts wider than themselves.
    const std::optional<ElideSide> side = CLevadiDlg::ElideSideOf(item.nID);
    auto* pLabel =
        side ? new CFitLabel(QStringFromAnsi(item.pszText),
                             *side == ElideSide::Start ? Qt::ElideLeft : Qt::ElideRight, pParent)
             : new QLabel(QStringFromAnsi(item.pszText), pParent);
    pLabel->setTextFormat(Qt::PlainText);
    Qt::Alignment align = item.align;
    if (item.bCenterImage) {
        align = (align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
    }
    pLabel->setAlignment(align);
    if (item.bSunken) {
        pLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pLabel->setLineWidth(1);
    }
    return pLabel;
}

// The template's texts were sized for a narrower 8-point face than most Linux desktops have; the
// dialog font steps down by quarter points (to 7 at the least) until every fixed label fits its
// box.
QFont FitDialogFont(const DLG_TEMPLATE& tmpl, double dScale) {
    QFont font = DialogFont();
    for (double dPoints = 8.0; dPoints >= 7.0; dPoints -= 0.25) {
        font.setPointSizeF(dPoints);
        const QFontMetrics metrics(font);
        const bool bFits =
            std::all_of(tmpl.items.begin(), tmpl.items.end(), [&](const DLG_ITEM& it) {
                if (it.kind != ItemKind::Static || it.nID != IDC_STATIC) {
                    return true;
                }
                const int nWidth = DluToPixelsX(it.cx, dScale);
                QString text = QStringFromAnsi(it.pszText);
                text.remove(QLatin1Char('&'));
                const QStringList lines = text.split(QLatin1Char('\n'));
                // A box taller than its lines lets the text wrap, as a multi-line static does.
                if (it.cy > 8 * static_cast<int>(lines.size())) {
                    return true;
                }
                return std::all_of(lines.begin(), lines.end(), [&](const QString& line) {
                    return metrics.horizontalAdvance(line) <= nWidth;
                });
            });
        if (bFits) {
            break;
        }
    }
    return font;
}

} // namespace

// The pictures are compiled into the static library; a static library's resources must be
// registered by hand before first use.
static void InitZentabResources() {
    Q_INIT_RESOURCE(zentab);
}

QIcon ProgramIcon() {
    static const bool bResources = (InitZentabResources(), true);
    (void)bResources;
    QIcon icon;
    for (int nSize : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/zentab/zentab-%1.png").arg(nSize), QSize(nSize, nSize));
    }
    return icon;
}

QString ProgramTitle() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QFont DialogFont() {
    QFont font;
    // The templates' font is an 8-point sans serif; the Arial-metric faces come closest to its
    // widths, so the texts fit the controls they were sized for.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

QFont BannerFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(16);
    return font;
}

QString QStringFromAnsi(const std::string& text) {
    const WideString wide = AnsiToWide(text);
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

std::string AnsiFromQString(const QString& text) {
    return WideToAnsi(WideStringView(reinterpret_cast<const OLECHAR*>(text.utf16()),
                                     static_cast<std::size_t>(text.size())));
}

// ---------------------------------------------------------------------------------------------
// Focus drawing and result fields.

CFocusStyle::CFocusStyle() : QProxyStyle() {}

void CFocusStyle::drawControl(ControlElement element, const QStyleOption* pOption,
                              QPainter* pPainter, const QWidget* pWidget) const {
    const auto* pButton = qstyleoption_cast<const QStyleOptionButton*>(pOption);
    if (element != CE_PushButton || pButton == nullptr) {
        QProxyStyle::drawControl(element, pOption, pPainter, pWidget);
        return;
    }
    // The platform style may draw focus as it draws the default button; it draws the button
    // without focus here, and the focus comes on top as a rectangle of its own.
    QStyleOptionButton button(*pButton);
    const bool bFocus = (button.state & State_HasFocus) != 0;
    button.state &= ~(State_HasFocus | State_KeyboardFocusChange);
    QProxyStyle::drawControl(element, &button, pPainter, pWidget);
    if (bFocus) {
        pPainter->save();
        QPen pen(button.palette.color(QPalette::ButtonText), 1, Qt::DotLine);
        pPainter->setPen(pen);
        pPainter->setBrush(Qt::NoBrush);
        pPainter->drawRect(button.rect.adjusted(4, 4, -5, -5));
        pPainter->restore();
    }
}

QStyle* FocusStyle() {
    // Made on first use, once a QApplication exists; it lives as long as the program.
    static QStyle* const pStyle = new CFocusStyle();
    return pStyle;
}

CFitLabel::CFitLabel(const QString& text, Qt::TextElideMode elide, QWidget* pParent)
    : QLabel(text, pParent), m_elide(elide) {
    // No indent: a result has the whole field, as in the template.
    setIndent(0);
}

int CFitLabel::TextRoom() const {
    return contentsRect().width() - 2 * margin();
}

bool CFitLabel::TextFits() const {
    return fontMetrics().horizontalAdvance(text()) <= TextRoom();
}

void CFitLabel::SetFieldText(const QString& text) {
    setText(text);
    setToolTip(TextFits() ? QString() : text);
}

void CFitLabel::paintEvent(QPaintEvent* pEvent) {
    if (TextFits()) {
        QLabel::paintEvent(pEvent);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect rc = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), m_elide, rc.width());
    style()->drawItemText(&painter, rc, static_cast<int>(alignment()), palette(), isEnabled(),
                          shown, foregroundRole());
}

// ---------------------------------------------------------------------------------------------
// About box: template 100.

CQtAboutDlg::CQtAboutDlg(QWidget* pParent) : QDialog(pParent, Qt::Dialog | dialogFrameFlags) {
    const double dScale = ScreenScale(this);
    // The calculator's own font, so that both windows read alike.
    setFont(pParent != nullptr ? pParent->font() : FitDialogFont(tmplLevadi, dScale));
    setWindowTitle(QStringFromAnsi(tmplAbout.pszCaption));
    setFixedSize(DluSizeToPixels(tmplAbout.cx, tmplAbout.cy, dScale));
    for (const DLG_ITEM& item : tmplAbout.items) {
        const QRect rc = DluRectToPixels(item.x, item.y, item.cx, item.cy, dScale);
        switch (item.kind) {
        case ItemKind::Icon: {
            // A static icon control sizes itself to the icon at its top-left corner.
            auto* pIcon = new QLabel(this);
            const int nIcon = static_cast<int>(std::lround(32 * dScale));
            pIcon->setPixmap(ProgramIcon().pixmap(nIcon, nIcon));
            pIcon->setGeometry(rc.x(), rc.y(), nIcon, nIcon);
            break;
        }
        case ItemKind::Static: {
            QLabel* pLabel = MakeStatic(item, this);
            pLabel->setWordWrap(true);
            pLabel->setGeometry(rc);
            break;
        }
        case ItemKind::DefPushButton: {
            auto* pButton = new QPushButton(QStringFromAnsi(item.pszText), this);
            pButton->setStyle(FocusStyle());
            pButton->setDefault(true);
            pButton->setGeometry(rc);
            connect(pButton, &QPushButton::clicked, this, &QDialog::accept);
            pButton->setFocus();
            break;
        }
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The calculator: template 102.

CQtLevadiDlg::CQtLevadiDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Window | dialogFrameFlags), m_icon(ProgramIcon()) {
    const double dScale = ScreenScale(this);
    setFont(FitDialogFont(tmplLevadi, dScale));
    setWindowTitle(QStringFromAnsi(tmplLevadi.pszCaption));
    setFixedSize(DluSizeToPixels(tmplLevadi.cx, tmplLevadi.cy, dScale));
    CreateControls(dScale);

    auto* pHelp = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(pHelp, &QShortcut::activated, this,
            [this] { m_pLogic->OnSysCommand(IDM_ABOUTBOX, 0); });

    // The logic is made last: its construction and OnInitDialog call back into this window.
    m_pLogic = std::make_unique<CLevadiDlg>(*this);
    m_pLogic->OnInitDialog();
    // Beside About: the settings a new user must enter before the first query.
    AppendSystemMenuItem(IDM_SETTINGS, ZT_STRING_SETTINGS);
}

CQtLevadiDlg::~CQtLevadiDlg() = default;

void CQtLevadiDlg::CreateControls(double dScale) {
    QWidget* pPrevTab = nullptr;
    QLabel* pPendingBuddy = nullptr;
    for (const DLG_ITEM& item : tmplLevadi.items) {
        QWidget* pWidget = nullptr;
        switch (item.kind) {
        case ItemKind::Static: {
            QLabel* pLabel = MakeStatic(item, this);
            if (CLevadiDlg::WantsBannerFont(true, item.nID)) {
                pLabel->setFont(BannerFont());
            }
            // A label's mnemonic moves the focus to the control that follows it.
            if (item.nID == IDC_STATIC &&
                std::string_view(item.pszText).find('&') != std::string_view::npos) {
                pPendingBuddy = pLabel;
            }
            pWidget = pLabel;
            break;
        }
        case ItemKind::Edit: {
            auto* pEdit = new QLineEdit(this);
            pEdit->setAlignment((item.align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
            pEdit->setMaxLength(nDefaultEditLimit);
            if (item.bDigitsOnly) {
                // Digits only, typed or pasted; texts written by the program are not checked.
                pEdit->setValidator(new QRegularExpressionValidator(
                    QRegularExpression(QStringLiteral("[0-9]*")), pEdit));
            }
            // The edit's change notice fires whenever its text changes, typed or written, and
            // synchronously inside a write: the logic relies on that while it writes back.
            connect(pEdit, &QLineEdit::textChanged, this,
                    [this, pEdit] { OnEditTextChanged(pEdit); });
            pWidget = pEdit;
            break;
        }
        case ItemKind::PushButton:
        case ItemKind::DefPushButton: {
            auto* pButton = new QPushButton(QStringFromAnsi(item.pszText), this);
            pButton->setStyle(FocusStyle());
            pButton->setAutoDefault(true);
            pButton->setDefault(item.kind == ItemKind::DefPushButton);
            const int nID = item.nID;
            connect(pButton, &QPushButton::clicked, this, [this, nID] {
                if (nID == IDOK) {
                    m_pLogic->OnOK();
                } else if (nID == IDC_ACCOUNT_LOGIN) {
                    m_pLogic->OnAccountLogin();
                }
            });
            pWidget = pButton;
            break;
        }
        case ItemKind::GroupBox:
            pWidget = new QGroupBox(QStringFromAnsi(item.pszText), this);
            break;
        case ItemKind::Icon:
            pWidget = new QLabel(this);
            break;
        }
        pWidget->setGeometry(DluRectToPixels(item.x, item.y, item.cx, item.cy, dScale));
        if (item.bTabStop) {
            pWidget->setFocusPolicy(Qt::StrongFocus);
            if (pPrevTab != nullptr) {
                QWidget::setTabOrder(pPrevTab, pWidget);
            }
            pPrevTab = pWidget;
        } else if (item.kind != ItemKind::Static) {
            pWidget->setFocusPolicy(Qt::NoFocus);
        }
        if (pPendingBuddy != nullptr && pWidget != pPendingBuddy && item.bTabStop) {
            pPendingBuddy->setBuddy(pWidget);
            pPendingBuddy = nullptr;
        }
        if (item.nID != IDC_STATIC) {
            pWidget->setObjectName(QStringLiteral("IDC_%1").arg(item.nID));
            m_byID[item.nID] = pWidget;
        }
        m_controls.push_back(pWidget);
    }
}

void CQtLevadiDlg::UpdateEditToolTip(QLineEdit* pEdit) {
    const QString text = pEdit->text();
    const bool bFits = pEdit->fontMetrics().horizontalAdvance(text) <= LineEditTextRoom(pEdit);
    pEdit->setToolTip(bFits ? QString() : text);
}

void CQtLevadiDlg::OnEditTextChanged(QLineEdit* pEdit) {
    UpdateEditToolTip(pEdit);
    // A text written by the program may be longer than the typing limit; the edit keeps it whole
    // and lets the user shorten it, but never type past the limit.
    if (auto it = m_textLimits.find(pEdit); it != m_textLimits.end()) {
        const int nMax = std::max(it->second, static_cast<int>(pEdit->text().size()));
        if (pEdit->maxLength() != nMax) {
            pEdit->setMaxLength(nMax);
        }
    }
    if (m_pLogic == nullptr) {
        return;
    }
    if (pEdit == m_byID[IDC_ZIP]) {
        m_pLogic->OnChangeZip();
    } else if (pEdit == m_byID[IDC_AMOUNT]) {
        m_pLogic->OnChangeAmount();
    }
}

QWidget* CQtLevadiDlg::Control(int nID) const {
    auto it = m_byID.find(nID);
    return it == m_byID.end() ? nullptr : it->second;
}

std::string CQtLevadiDlg::GetDlgItemText(int nID) {
    QWidget* pWidget = Control(nID);
    if (auto* pEdit = qobject_cast<QLineEdit*>(pWidget)) {
        return AnsiFromQString(pEdit->text());
    }
    if (auto* pLabel = qobject_cast<QLabel*>(pWidget)) {
        return AnsiFromQString(pLabel->text());
    }
    if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget)) {
        return AnsiFromQString(pButton->text());
    }
    return std::string();
}

void CQtLevadiDlg::SetDlgItemText(int nID, const std::string& text) {
    QWidget* pWidget = Control(nID);
    const QString qText = QStringFromAnsi(text);
    if (auto* pEdit = qobject_cast<QLineEdit*>(pWidget)) {
        // QLineEdit cuts a text to its maximum length; a written text is never cut.
        if (qText.size() > pEdit->maxLength()) {
            pEdit->setMaxLength(static_cast<int>(qText.size()));
        }
        pEdit->setText(qText);
    } else if (auto* pField = qobject_cast<CFitLabel*>(pWidget)) {
        pField->SetFieldText(qText);
        // The combined rate is written after the query has answered: when it is the lowest of
        // several rates of the ZIP code, its tooltip says so (below the whole text, if that does
        // not fit). Any later write of the field (cleared by a new ZIP code) takes it away.
        if (nID == IDC_COMPUTED_RATE && !qText.isEmpty() && m_pLogic != nullptr &&
            m_pLogic->m_hrLastResult != TC_S_SAVED) {
            const QString notice = QStringFromAnsi(m_pLogic->m_taxCalc.PrecisionNotice());
            if (!notice.isEmpty()) {
                const QString whole = pField->toolTip();
                pField->setToolTip(whole.isEmpty() ? notice : whole + QLatin1Char('\n') + notice);
            }
        }
    } else if (auto* pLabel = qobject_cast<QLabel*>(pWidget)) {
        pLabel->setText(qText);
    } else if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget)) {
        pButton->setText(qText);
    }
}

int CQtLevadiDlg::GetDlgItemInt(int nID) {
    return DlgTextToInt(GetDlgItemText(nID));
}

void CQtLevadiDlg::SetDlgItemInt(int nID, int nValue) {
    SetDlgItemText(nID, std::to_string(nValue));
}

void CQtLevadiDlg::EnableDlgItem(int nID, bool bEnable) {
    if (QWidget* pWidget = Control(nID)) {
        pWidget->setEnabled(bEnable);
    }
}

void CQtLevadiDlg::SetFocusDlgItem(int nID) {
    if (QWidget* pWidget = Control(nID)) {
        pWidget->setFocus(Qt::OtherFocusReason);
    }
}

void CQtLevadiDlg::SelectAllAndScrollCaret(int nID) {
    if (auto* pEdit = qobject_cast<QLineEdit*>(Control(nID))) {
        // selectAll leaves the cursor at the end of the text, which scrolls it into view.
        pEdit->selectAll();
    }
}

void CQtLevadiDlg::LimitText(int nID, int nMaxChars) {
    if (auto* pEdit = qobject_cast<QLineEdit*>(Control(nID))) {
        const int nLimit = nMaxChars <= 0 ? nDefaultEditLimit : nMaxChars;
        m_textLimits[pEdit] = nLimit;
        pEdit->setMaxLength(std::max(nLimit, static_cast<int>(pEdit->text().size())));
    }
}

void ShowMessageBox(QWidget* pParent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, ProgramTitle(), text, QMessageBox::Ok, pParent);
    // In the parent's font, with the same focus drawing as its buttons.
    if (pParent != nullptr) {
        box.setFont(pParent->font());
    }
    for (QAbstractButton* pButton : box.buttons()) {
        pButton->setStyle(FocusStyle());
    }
    box.exec();
}

void CQtLevadiDlg::MessageBox(const std::string& text) {
    ShowMessageBox(this, QStringFromAnsi(text));
}

void CQtLevadiDlg::BeginWaitCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The query blocks this thread; paint now so that the cleared rate line shows while it runs.
    if (isVisible()) {
        repaint();
    }
}

void CQtLevadiDlg::EndWaitCursor() {
    QApplication::restoreOverrideCursor();
}

void CQtLevadiDlg::OpenURL(const std::string& url) {
    QDesktopServices::openUrl(QUrl(QStringFromAnsi(url), QUrl::TolerantMode));
}

std::string CQtLevadiDlg::LoadString(int nID) {
    return nID == IDS_ABOUTBOX ? std::string(ZT_STRING_ABOUTBOX) : std::string();
}

bool CQtLevadiDlg::HasSystemMenu() {
    return true;
}

void CQtLevadiDlg::AppendSystemMenuSeparator() {
    m_menuItems.emplace_back(0u, QString());
}

void CQtLevadiDlg::AppendSystemMenuItem(unsigned nCommandID, const std::string& text) {
    m_menuItems.emplace_back(nCommandID, QStringFromAnsi(text));
}

ICON_HANDLE CQtLevadiDlg::LoadIcon(int nResourceID) {
    return nResourceID == IDR_MAINFRAME ? static_cast<ICON_HANDLE>(&m_icon) : nullptr;
}

void CQtLevadiDlg::SetBigIcon(ICON_HANDLE hIcon) {
    if (hIcon != nullptr) {
        setWindowIcon(*static_cast<const QIcon*>(hIcon));
    }
}

void CQtLevadiDlg::RunAboutBox() {
    CQtAboutDlg about(this);
    about.exec();
}

bool CQtLevadiDlg::RunSettingsBox() {
    CQtSettingsDlg dlg(this);
    return dlg.exec() == QDialog::Accepted;
}

void CQtLevadiDlg::DefaultSysCommand(unsigned nID, std::intptr_t /*lParam*/) {
    if ((nID & 0xFFF0u) == SC_CLOSE_COMMAND) {
        reject();
    }
}

void CQtLevadiDlg::contextMenuEvent(QContextMenuEvent* pEvent) {
    // Linux window managers own the system menu; its additions live in the window's own menu.
    QMenu menu(this);
    for (const auto& [nCommand, text] : m_menuItems) {
        if (nCommand == 0) {
            menu.addSeparator();
        } else {
            const unsigned nID = nCommand;
            menu.addAction(text, this, [this, nID] { m_pLogic->OnSysCommand(nID, 0); });
        }
    }
    if (!menu.isEmpty()) {
        menu.exec(pEvent->globalPos());
    }
}
