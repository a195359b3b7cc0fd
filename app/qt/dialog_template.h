#pragma once
// The calculator's dialog template (102) and the About box's (100) as data, and the conversion
// from dialog units to pixels. The Qt windows are built from these tables; they copy the dialog
// resources of the Windows program (app/win32/zentab.rc), which is the layout users of both see.
// tests/qt/dialog_layout_test.cpp reads that script and fails on any difference from these tables.

#include <QRect>
#include <QSize>
#include <Qt>

#include <span>

enum class ItemKind { Static, Edit, PushButton, DefPushButton, GroupBox, Icon };

// One control of a template, in template order. Positions and sizes are in dialog units.
struct DLG_ITEM {
    ItemKind kind;
    int nID;
    const char* pszText;
    int x, y, cx, cy;
    Qt::Alignment align;
    bool bSunken;      // SS_SUNKEN: a sunken panel frame
    bool bCenterImage; // SS_CENTERIMAGE: a single line centred vertically
    bool bTabStop;
    bool bDigitsOnly; // ES_NUMBER: an edit that takes digits only
};

struct DLG_TEMPLATE {
    const char* pszCaption;
    int cx, cy;
    std::span<const DLG_ITEM> items;
};

extern const DLG_TEMPLATE tmplLevadi;
extern const DLG_TEMPLATE tmplAbout;

// Dialog units of the templates' 8-point font: 1.5 px across and 1.625 px down per unit at 96 dpi,
// times dScale (the screen's logical dpi / 96). Each coordinate is converted on its own and rounded
// to the nearest pixel, as the dialog manager does.
int DluToPixelsX(int nDlu, double dScale);
int DluToPixelsY(int nDlu, double dScale);
QRect DluRectToPixels(int x, int y, int cx, int cy, double dScale);
QSize DluSizeToPixels(int cx, int cy, double dScale);
