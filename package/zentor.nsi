; The Windows installer of Zentor, made by scripts/build-windows.sh with
; Debian's makensis from the program folder:
;
;   makensis -DVERSION=1.0.0 -DSOURCE=DIR -DFILES=files.nsh -DOUTFILE=setup.exe package/zentor.nsi
;
; FILES lists the folder's files twice (the script writes it): File lines
; for the install section, Delete lines for the uninstaller, so that the
; uninstaller removes what was installed and nothing else. Installs for every
; user of the computer into Program Files\Zentor with a Start-menu entry;
; /S installs or uninstalls without a question. The uninstaller leaves the
; connection profile (HKEY_LOCAL_MACHINE) and each user's journal of
; corrections (application data) as they are.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "x64.nsh"

!define TITLE "修改指定图书的相关日期"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zentor"

Name "${TITLE}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Zentor"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Zentor ${VERSION}"

!define MUI_ICON "${SOURCE}\zentor.ico"
!define MUI_UNICON "${SOURCE}\zentor.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  SetRegView 64
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "本程序需要 64 位 Windows。" /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

Section "Zentor"
  SetShellVarContext all
  !define SECTION_INSTALL
  !include "${FILES}"
  !undef SECTION_INSTALL
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${TITLE}.lnk" "$INSTDIR\zentor.exe" "" "$INSTDIR\zentor.ico" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zentor.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${TITLE}.lnk"
  !define SECTION_UNINSTALL
  !include "${FILES}"
  !undef SECTION_UNINSTALL
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
