// Resource identifiers and texts of the calculator, shared by the logic, the Qt and the Win32
// front ends and the resource script. Plain preprocessor definitions so that windres reads it too.
#pragma once

#define IDM_ABOUTBOX 0x0010
// System menu commands are multiples of 16 below 0xF000 (the system uses the low four bits).
#define IDM_SETTINGS 0x0030
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_LEVADI_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_SETTINGS 103

#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
#ifndef ID_HELP
#define ID_HELP 0xE146
#endif

#define IDC_CUSTOMER_ID 1000
#define IDC_CITY 1001
#define IDC_COUNTY 1002
#define IDC_STATE 1003
#define IDC_ZIP 1004
#define IDC_COMPUTED_RATE 1005
#define IDC_CITY_RATE 1008
#define IDC_COUNTY_RATE 1009
#define IDC_STATE_RATE 1010
#define IDC_CITY_TAX 1011
#define IDC_COUNTY_TAX 1012
#define IDC_STATE_TAX 1013
#define IDC_TOTAL_TAX 1014
#define IDC_ACCOUNT_LOGIN 1027
#define IDC_AMOUNT 1028
#define IDC_BANNER 1029
// The Settings dialog makes one label and one edit per user setting of the table, in table order:
// the labels from IDC_SETTING_LABEL, the edits from IDC_SETTING_EDIT.
#define IDC_SETTING_LABEL 1100
#define IDC_SETTING_EDIT 1150

// Texts of the dialog templates and the string table.
#define ZT_CAPTION "Quenmark Sales Tax Calculator"
#define ZT_ABOUT_CAPTION "About Zentab"
#define ZT_LABEL_ZIP "Enter &ZIP Code:"
#define ZT_BUTTON_CALCULATE "&Calculate!"
#define ZT_LABEL_AMOUNT "&Apply to\nPurchase Amount:"
#define ZT_PLACEHOLDER_COMPUTED "Computed Sales Tax: n.nnnnn%"
#define ZT_LABEL_CITY "City:"
#define ZT_LABEL_COUNTY "County:"
#define ZT_LABEL_STATE "State:"
#define ZT_LABEL_CUSTOMER_ID "Vexa Customer ID"
#define ZT_BUTTON_ACCOUNT "&Log in to your account at Quenmark"
#define ZT_BANNER "Orvellan"
#define ZT_STRING_ABOUTBOX "&About Zentab"
#define ZT_ABOUT_PRODUCT "Quenmark Sales Tax Calculator V1.1"
#define ZT_ABOUT_SUPPORT "For help with your account or rates, contact Quenmark support."
#define ZT_ABOUT_TEXT ZT_ABOUT_PRODUCT "\n\n" ZT_ABOUT_SUPPORT
#define ZT_BUTTON_OK "OK"
#define ZT_STRING_SETTINGS "&Settings..."
#define ZT_SETTINGS_CAPTION "Zentab Settings"
#define ZT_SETTINGS_PWD_HINT "(unchanged when empty)"
#define ZT_BUTTON_SAVE "&Save"
#define ZT_BUTTON_CANCEL "Cancel"
