#include "app/qt/dialog_template.h"

#include "app/resource.h"

#include <cmath>

namespace {

constexpr Qt::Alignment alLeft = Qt::AlignLeft | Qt::AlignTop;
constexpr Qt::Alignment alCenter = Qt::AlignHCenter | Qt::AlignTop;
constexpr Qt::Alignment alRight = Qt::AlignRight | Qt::AlignTop;

// clang-format off
const DLG_ITEM itemsLevadi[] = {
    {ItemKind::Static,        IDC_STATIC,        ZT_LABEL_ZIP,            22,  25,  52,  8, alLeft,   false, false, false, false},
    {ItemKind::Edit,          IDC_ZIP,           "",                      79,  23,  26, 12, alCenter, false, false, true,  true},
    {ItemKind::DefPushButton, IDOK,              ZT_BUTTON_CALCULATE,     31,  40,  64, 14, alCenter, false, false, true,  false},
    {ItemKind::Static,        IDC_STATIC,        ZT_LABEL_AMOUNT,        116,  20,  59, 16, alCenter, false, false, false, false},
    {ItemKind::Edit,          IDC_AMOUNT,        "",                     132,  41,  32, 12, alLeft,   false, false, true,  false},
    {ItemKind::GroupBox,      IDC_STATIC,        "",                       6,  57, 183, 85, alLeft,   false, false, false, false},
    {ItemKind::Static,        IDC_COMPUTED_RATE, ZT_PLACEHOLDER_COMPUTED, 21,  70, 118, 12, alCenter, true,  true,  false, false},
    {ItemKind::Static,        IDC_TOTAL_TAX,     "",                     150,  70,  32, 12, alRight,  true,  true,  false, false},
    {ItemKind::Static,        IDC_STATIC,        ZT_LABEL_CITY,           15,  89,  14,  8, alLeft,   false, false, false, false},
    {ItemKind::Static,        IDC_CITY,          "",                      42,  87,  68, 12, alCenter, true,  true,  false, false},
    {ItemKind::Static,        IDC_CITY_RATE,     "",                     115,  87,  30, 12, alCenter, true,  true,  false, false},
    {ItemKind::Static,        IDC_CITY_TAX,      "",                     150,  87,  32, 12, alRight,  true,  true,  false, false},
    {ItemKind::Static,        IDC_STATIC,        ZT_LABEL_COUNTY,         15, 106,  25,  8, alLeft,   false, false, false, false},
    {ItemKind::Static,        IDC_COUNTY,        "",                      42, 104,  68, 12, alCenter, true,  true,  false, false},
    {ItemKind::Static,        IDC_COUNTY_RATE,   "",                     115, 104,  30, 12, alCenter, true,  true,  false, false},
    {ItemKind::Static,        IDC_COUNTY_TAX,    "",                     150, 104,  32, 12, alRight,  true,  true,  false, false},
    {ItemKind::Static,        IDC_STATIC,        ZT_LABEL_STATE,          15, 124,  20,  8, alLeft,   false, false, false, false},
    {ItemKind::Static,        IDC_STATE,         "",                      67, 122,  18, 12, alCenter, true,  true,  false, false},
    {ItemKind::Static,        IDC_STATE_RATE,    "",                     115, 122,  30, 12, alCenter, true,  true,  false, false},
    {ItemKind::Static,        IDC_STATE_TAX,     "",                     150, 122,  32, 12, alRight,  true,  true,  false, false},
    {ItemKind::Static,        IDC_STATIC,        ZT_LABEL_CUSTOMER_ID,    33, 148,  56,  8, alLeft,   false, false, false, false},
    {ItemKind::Static,        IDC_CUSTOMER_ID,   "",                      40, 158,  44, 12, alCenter, true,  true,  false, false},
    {ItemKind::PushButton,    IDC_ACCOUNT_LOGIN, ZT_BUTTON_ACCOUNT,       31, 177, 132, 14, alCenter, false, false, true,  false},
    {ItemKind::Static,        IDC_BANNER,        ZT_BANNER,                4,   3, 188, 14, alCenter, false, true,  false, false},
};

const DLG_ITEM itemsAbout[] = {
    {ItemKind::Icon,          IDC_STATIC,        "",                       9,  18,  20, 20, alLeft,   false, false, false, false},
    {ItemKind::Static,        IDC_STATIC,        ZT_ABOUT_TEXT,           40,   8, 139, 40, alLeft,   false, false, false, false},
    {ItemKind::DefPushButton, IDOK,              ZT_BUTTON_OK,           184,  13,  42, 14, alCenter, false, false, true,  false},
};
// clang-format on

} // namespace

const DLG_TEMPLATE tmplLevadi = {ZT_CAPTION, 196, 196, itemsLevadi};
const DLG_TEMPLATE tmplAbout = {ZT_ABOUT_CAPTION, 235, 58, itemsAbout};

int DluToPixelsX(int nDlu, double dScale) {
    return static_cast<int>(std::lround(nDlu * 1.5 * dScale));
}

int DluToPixelsY(int nDlu, double dScale) {
    return static_cast<int>(std::lround(nDlu * 1.625 * dScale));
}

QRect DluRectToPixels(int x, int y, int cx, int cy, double dScale) {
    return QRect(DluToPixelsX(x, dScale), DluToPixelsY(y, dScale), DluToPixelsX(cx, dScale),
                 DluToPixelsY(cy, dScale));
}

QSize DluSizeToPixels(int cx, int cy, double dScale) {
    return QSize(DluToPixelsX(cx, dScale), DluToPixelsY(cy, dScale));
}
