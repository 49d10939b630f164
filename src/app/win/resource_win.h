// The ids of the main window's resources and menu commands (haldwick.rc).
// Plain #defines: windres reads this header too. The dialogs' ids start at
// 2000 (dialogs_win.h).
#ifndef HALDWICK_APP_WIN_RESOURCE_WIN_H_
#define HALDWICK_APP_WIN_RESOURCE_WIN_H_

#define IDI_TRAY_NORMAL 101
#define IDI_TRAY_RECEIVING 102
#define IDI_TRAY_NEW_MAIL 103

#define IDR_MAIN_MENU 110  /* MainMenu */
#define IDR_TRAY_MENU 111  /* PopupMenu1 */
#define IDR_LOG_MENU 112   /* PopupMenu2 */
#define IDR_ACCELERATORS 113

/* MainMenu */
#define IDM_CLEAR1 1001
#define IDM_EXIT_MENU 1002
#define IDM_KA1 1003
#define IDM_STOP 1004
#define IDM_START_POP3S1 1005
#define IDM_STOP_POP3S1 1006
#define IDM_KT1 1007
#define IDM_PREFERENCES1 1008
#define IDM_INFO1 1009
/* PopupMenu1, the tray menu */
#define IDM_K1 1010
#define IDM_K2 1011
#define IDM_EXIT1 1012
/* PopupMenu2, the log pane's menu */
#define IDM_KC1 1013
#define IDM_K3 1014
#define IDM_KL1 1015

/* The URL items of the receive menu: the Nth URL (from 0) is
   IDM_URL_ITEM_FIRST + N; Ctrl+1 to Ctrl+9 are the first nine. */
#define IDM_URL_ITEM_FIRST 1100
#define IDM_URL_ITEM_LAST 1999

/* The string table, in Japanese and in English: the Preferences tabs in
   order, the new-mail notice (%1: the count), the certificate chooser's
   title and its filter's last entry, the language choice's first item. */
#define IDS_TAB_FIRST 3000
#define IDS_NEW_MAIL 3010
#define IDS_PEM_TITLE 3011
#define IDS_ALL_FILES 3012
#define IDS_LANGUAGE_AUTO 3013

#endif  /* HALDWICK_APP_WIN_RESOURCE_WIN_H_ */
