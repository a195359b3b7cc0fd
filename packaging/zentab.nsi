; Zentab-setup.exe: installs Zentab.exe for the current user or for all users of the machine,
; with a Start menu shortcut and an uninstaller registered under the Uninstall key. The merchant's
; settings (HKCU\Software\Brendale) stay when Zentab is uninstalled, unless the uninstaller's
; "Remove my settings" option is chosen or /REMOVESETTINGS is given.
;
; The MinGW build's target zentab_setup runs
;   makensis -DVERSION=1.0.0.2 -DEXE=Zentab.exe -DICON=zentab.ico -DOUTFILE=Zentab-setup.exe zentab.nsi
;
; Command line: /S silent; /AllUsers or /CurrentUser picks the mode (all users needs an
; administrator; without either the installer offers all users when it may); /D=FOLDER sets the
; folder. The uninstaller takes /S, /AllUsers or /CurrentUser, and /REMOVESETTINGS.

!ifndef VERSION
  !error "define VERSION (makensis -DVERSION=...)"
!endif
!ifndef EXE
  !error "define EXE (makensis -DEXE=...)"
!endif
!ifndef ICON
  !error "define ICON (makensis -DICON=...)"
!endif
!ifndef OUTFILE
  !error "define OUTFILE (makensis -DOUTFILE=...)"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zentab"
!define SETTINGS_KEY "Software\Brendale"

; One installer for both modes: it asks for the highest rights the user has and installs for all
; users only with an administrator's, else for the current user. A second install defaults to
; the mode and folder of the first.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "Zentab"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

Name "Zentab"
OutFile "${OUTFILE}"
BrandingText "Zentab ${VERSION}"

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "Zentab"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Zentab Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "The Zentab developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Zentab.exe"
!define MUI_UNCOMPONENTSPAGE_TEXT_TOP "Zentab will be removed. Your settings (customer ID, rate \
service) are kept unless you tick the box below."

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Section "Zentab" SecZentab
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=Zentab.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Zentab.lnk" "$INSTDIR\Zentab.exe" "" "$INSTDIR\Zentab.exe" 0

  ; SHCTX is HKLM for all users and HKCU for the current user (MultiUser sets the context).
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "Zentab"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Zentab.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "The Zentab developers"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" \
    '"$INSTDIR\Uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" \
    '"$INSTDIR\Uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "un.Zentab" SecUnZentab
  SectionIn RO
  ; Only the files this installer put there: the folder may have been chosen by hand.
  Delete "$INSTDIR\Zentab.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Zentab.lnk"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Remove my settings (customer ID, rate service)" SecUnSettings
  DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd

Function .onInit
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecUnSettings}
  ${EndIf}
FunctionEnd
