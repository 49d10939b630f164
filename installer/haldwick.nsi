; The Windows installer: haldwick-<version>-setup.exe.
;
; makensis -DVERSION=2.0 -DFILE_VERSION=2.0.0.0 -DBIN_DIR=<folder of the .exe files> -DOUT_FILE=<setup.exe> haldwick.nsi
; (installer/build-installer.sh gives these.)
;
; It installs for the current user, without administrator rights, into a
; folder of the user's choice, with a Start Menu entry, an optional entry
; that starts the program at logon, and an uninstaller registered with
; Windows. Uninstalling leaves the mailbox and the settings alone unless the
; user ticks their removal.
;
; Silent use: setup.exe /S [/LOGON] [/D=folder]   (/D must come last)
;             uninstall.exe /S [/REMOVEDATA]

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION is not given (-DVERSION=...)"
!endif
!ifndef FILE_VERSION
  !error "FILE_VERSION is not given (-DFILE_VERSION=2.0.0.0)"
!endif
!ifndef BIN_DIR
  !error "BIN_DIR is not given (-DBIN_DIR=...)"
!endif
!ifndef OUT_FILE
  !define OUT_FILE "haldwick-${VERSION}-setup.exe"
!endif

!define PRODUCT "Haldwick"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define OWN_KEY "Software\${PRODUCT}"

; The window when it is built; a daemon-only build starts haldwickd.exe.
!if /FileExists "${BIN_DIR}\haldwick.exe"
  !define MAIN_EXE "haldwick.exe"
!else
  !define MAIN_EXE "haldwickd.exe"
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${OWN_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PRODUCT}"

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${MAIN_EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Japanese"
!insertmacro MUI_LANGUAGE "English"

LangString NameProgram ${LANG_JAPANESE} "Haldwick（必須）"
LangString NameProgram ${LANG_ENGLISH} "Haldwick (required)"
LangString DescProgram ${LANG_JAPANESE} "haldwick.exe と haldwickd.exe、スタートメニューの項目、アンインストーラー"
LangString DescProgram ${LANG_ENGLISH} "haldwick.exe and haldwickd.exe, the Start Menu entry and the uninstaller"
LangString NameLogon ${LANG_JAPANESE} "ログオン時に起動する"
LangString NameLogon ${LANG_ENGLISH} "Start at logon"
LangString DescLogon ${LANG_JAPANESE} "Windows にログオンしたときに ${PRODUCT} を起動します"
LangString DescLogon ${LANG_ENGLISH} "Starts ${PRODUCT} when you log on to Windows"
LangString NameUnProgram ${LANG_JAPANESE} "プログラム"
LangString NameUnProgram ${LANG_ENGLISH} "The programs"
LangString DescUnProgram ${LANG_JAPANESE} "プログラム、スタートメニューとログオン時の起動の項目を削除します"
LangString DescUnProgram ${LANG_ENGLISH} "Removes the programs, the Start Menu entry and the start at logon"
LangString NameUnData ${LANG_JAPANESE} "メールボックスと設定も削除する"
LangString NameUnData ${LANG_ENGLISH} "Also remove the mailbox and the settings"
LangString DescUnData ${LANG_JAPANESE} "受信したメール、URLとホストの一覧、設定ファイル、エラーログを削除します。元に戻せません"
LangString DescUnData ${LANG_ENGLISH} "Removes the fetched mail, the URL and host lists, the settings file and the error log. This cannot be undone"

Section "!$(NameProgram)" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  !if /FileExists "${BIN_DIR}\haldwick.exe"
    File "${BIN_DIR}\haldwick.exe"
  !endif
  File "${BIN_DIR}\haldwickd.exe"
  ; The package's texts, when BIN_DIR is the packed folder.
  !if /FileExists "${BIN_DIR}\README.md"
    File "${BIN_DIR}\README.md"
  !endif
  ; The reference mail CGI with its README and example settings.
  SetOutPath "$INSTDIR\cgi"
  File "${BIN_DIR}\cgi\README.md"
  File "${BIN_DIR}\cgi\haldwick_feed.py"
  File "${BIN_DIR}\cgi\haldwick_feed.conf.example"
  SetOutPath "$INSTDIR"
  !if /FileExists "${BIN_DIR}\licenses\*.txt"
    SetOutPath "$INSTDIR\licenses"
    File "${BIN_DIR}\licenses\*.txt"
    SetOutPath "$INSTDIR"
  !endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${MAIN_EXE}"

  WriteRegStr HKCU "${OWN_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${MAIN_EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "$(NameLogon)" SecLogon
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\${MAIN_EXE}"'
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} $(DescProgram)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecLogon} $(DescLogon)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  ; /LOGON ticks the start at logon, for a silent install.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/LOGON" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecLogon}
  ${EndIf}
FunctionEnd

; --- Uninstaller ---

Section "un.$(NameUnProgram)" SecUnProgram
  SectionIn RO
  Delete "$INSTDIR\haldwick.exe"
  Delete "$INSTDIR\haldwickd.exe"
  Delete "$INSTDIR\README.md"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\cgi\README.md"
  Delete "$INSTDIR\cgi\haldwick_feed.py"
  Delete "$INSTDIR\cgi\haldwick_feed.conf.example"
  ; A haldwick_feed.conf the user made beside them stays, with its folder.
  RMDir "$INSTDIR\cgi"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${OWN_KEY}"
SectionEnd

; The files the programs keep in their application folder, which on Windows
; is the programs' own folder (unless started with --home).
!macro RemoveDataIn dir
  Delete "${dir}\Haldwick.INI"
  Delete "${dir}\URLLIST.DAT"
  Delete "${dir}\HOSTLIST.DAT"
  Delete "${dir}\ERROR_LOG.TXT"
  Delete "${dir}\ERROR_LOG.1.TXT"
  Delete "${dir}\RESPONSE.SPOOL"
  Delete "${dir}\UIDLLEDGER.DAT"
  Delete "${dir}\POP3-cert.pem"
  Delete "${dir}\POP3-key.pem"
  RMDir /r "${dir}\MailBox2"
!macroend

Section /o "un.$(NameUnData)" SecUnData
  !insertmacro RemoveDataIn "$INSTDIR"
SectionEnd

Section "-un.Folder"
  Delete "$INSTDIR\uninstall.exe"
  ; Only an empty folder goes: what the user keeps there stays.
  RMDir "$INSTDIR"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecUnProgram} $(DescUnProgram)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecUnData} $(DescUnData)
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  ; /REMOVEDATA removes the mailbox and the settings too, for a silent uninstall.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecUnData}
  ${EndIf}
FunctionEnd
