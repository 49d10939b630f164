/* The ids of the dialogs' resources and controls (dialogs_win.rc). Plain
   #defines: windres reads this header too. From 2000
   (kDialogResourceIdFirst in dialogs_win.h). A test driver finds each
   control by its id. */
#ifndef HALDWICK_APP_WIN_DIALOGS_RESOURCE_WIN_H_
#define HALDWICK_APP_WIN_DIALOGS_RESOURCE_WIN_H_

#define IDD_FORM2 2000         /* Preferences */
#define IDD_FORM7 2001         /* Information */
#define IDD_HOSTS_ALLOW 2002   /* the host name input box */
#define IDR_FORM7_URL_MENU 2003   /* PopupMenu1 */
#define IDR_FORM7_MAIL_MENU 2004  /* PopupMenu2 */

/* Preferences: OKButton is IDOK, CancelButton IDCANCEL. */
#define IDC_PAGE_CONTROL1 2100
/* "CGI" */
#define IDC_LABEL4 2101
#define IDC_URL_EDIT 2102
#define IDC_URL_LIST_BOX 2103
#define IDC_ADD_BUTTON 2104
#define IDC_DELETE_BUTTON 2105
#define IDC_TEST_BUTTON 2106
/* "POP3サーバー" */
#define IDC_LABEL1 2110
#define IDC_USER_EDIT 2111
#define IDC_LABEL2 2112
#define IDC_PASSWORD_EDIT 2113
#define IDC_LABEL3 2114
#define IDC_PORT_EDIT 2115
#define IDC_LABEL15 2116       /* the IMAP port's caption */
#define IDC_IMAP_PORT_EDIT 2117
#define IDC_LABEL16 2118       /* the IMAPS port's caption */
#define IDC_IMAPS_PORT_EDIT 2119
/* "プロキシ" */
#define IDC_PROXY_CHECK_BOX 2120
#define IDC_LABEL5 2121
#define IDC_PROXY_EDIT 2122
#define IDC_LABEL7 2123
#define IDC_PROXY_PORT_EDIT 2124
#define IDC_PROXY_USER_LABEL 2125
#define IDC_PROXY_USER_EDIT 2126
#define IDC_PROXY_PASS_LABEL 2127
#define IDC_PROXY_PASS_EDIT 2128
/* "受信チェック" */
#define IDC_TIMER_CHECK_BOX 2130
#define IDC_TIMER_EDIT 2131
#define IDC_LABEL8 2132
/* "認証コード" */
#define IDC_LABEL6 2140
#define IDC_CODE_EDIT 2141
/* "起動" */
#define IDC_TASK_TRAY_CHECK_BOX 2150
#define IDC_LABEL14 2151        /* the language choice's caption */
#define IDC_LANGUAGE_BOX 2152   /* auto, ja, en */
/* "セキュリティ" */
#define IDC_SECURITY_RADIO1 2160
#define IDC_SECURITY_RADIO2 2161
#define IDC_HOST_LIST_BOX 2162
#define IDC_HOST_ADD_BUTTON 2163
#define IDC_HOST_DELETE_BUTTON 2164
/* "暗号化" */
#define IDC_TLS_CHECK_BOX 2170
#define IDC_LABEL9 2171
#define IDC_TLS_PORT_EDIT 2172
#define IDC_REQUIRE_TLS_CHECK_BOX 2173
#define IDC_LABEL10 2174
#define IDC_TLS_CERT_EDIT 2175
#define IDC_TLS_CERT_BUTTON 2176
#define IDC_LABEL11 2177
#define IDC_TLS_KEY_EDIT 2178
#define IDC_TLS_KEY_BUTTON 2179
#define IDC_LABEL12 2180
#define IDC_LABEL13 2181
#define IDC_FINGERPRINT_EDIT 2182

/* The host name input box: OK is IDOK, cancel IDCANCEL. */
#define IDC_HOST_PROMPT 2200
#define IDC_HOST_EDIT 2201

/* Information: Button2 is IDOK. */
#define IDC_PANEL1 2300
#define IDC_IMAGE1 2301
#define IDC_FORM7_LABEL1 2302
#define IDC_FORM7_LABEL3 2303
#define IDC_FORM7_LABEL2 2304
#define IDC_EDIT1 2305
#define IDC_FORM7_LABEL4 2306
#define IDC_EDIT2 2307
#define IDC_FORM7_LABEL5 2308
#define IDC_FORM7_FINGERPRINT_EDIT 2309
/* The address menus */
#define IDM_URL1 2310
#define IDM_OPEN1 2311
#define IDM_E1 2312
#define IDM_N1 2313

#endif /* HALDWICK_APP_WIN_DIALOGS_RESOURCE_WIN_H_ */
