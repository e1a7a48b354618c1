/* Karvex_Test's resources: the dialog, the About box and their controls. */
#pragma once

/* Labels that are never addressed all share this ID. */
#define IDC_STATIC -1
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_KARVEX_TEST_DIALOG 102
/* A system-menu command ID with its low four bits clear, since the dialog masks those bits off
   before comparing. */
#define IDM_ABOUTBOX 0x0010
#define IDC_ABOUT_ICON 1100

#define IDC_VER 1000
#define IDC_SN 1001
#define IDC_SEED 1002
#define IDC_ENVSEED_BUTTON 1003
#define IDC_ENVSEED 1004
#define IDC_VERIFY 1005
#define IDC_PASSWORD 1006
#define IDC_SYNCHRONIZE 1007
#define IDC_UNLOCK 1008
#define IDC_KIND 1010
#define IDC_ALGORITHM 1012
#define IDC_INTERVAL 1013
#define IDC_ENCODING 1014
#define IDC_BASE_YEAR 1015
#define IDC_WINDOW 1016
