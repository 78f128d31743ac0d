; The Windows installer (scripts/windows.sh runs makensis on this with the folder it staged).
;   makensis -DVERSION=0.1.0 -DSTAGE=<folder with hexframe.exe> -DOUTFILE=<setup.exe> hexframe.nsi
; A 64-bit installer for the 64-bit programs (and it runs where only 64-bit Windows programs do).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define NAME "hexframe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\hexframe"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\hexframe"
InstallDirRegKey HKLM "Software\hexframe" "InstallDir"

!include "MUI2.nsh"
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "hexframe" SecMain
  SectionIn RO
  SetShellVarContext all ; the Start menu of every user, as the installation is
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*.*"
  WriteRegStr HKLM "Software\hexframe" "InstallDir" "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\hexframe"
  CreateShortcut "$SMPROGRAMS\hexframe\hexframe.lnk" "$INSTDIR\bin\hexframe.exe"
  CreateShortcut "$SMPROGRAMS\hexframe\Uninstall hexframe.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "hexframe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "hexframe developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\hexframe.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\hexframe\hexframe.lnk"
  Delete "$SMPROGRAMS\hexframe\Uninstall hexframe.lnk"
  RMDir "$SMPROGRAMS\hexframe"
  ; The installed files only: the user's settings and recordings stay.
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\share"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\hexframe"
SectionEnd
