; Quindle's Windows installer, built by scripts/package with makensis:
;   makensis -DVERSION=x.y.z -DPROGRAMS=<folder of the .exe files> -DICON=<icon.ico> -DOUTFILE=<exe>
; It installs for the current user only, without administrator rights: the programs go to
; %LOCALAPPDATA%\Programs\Quindle, the Start-menu entry, the PATH entry and the uninstaller's
; registration to the user's own profile. Uninstalling leaves the settings (%APPDATA%\Quindle) and
; the data (%LOCALAPPDATA%\Quindle) alone.
; A 64-bit installer for the 64-bit programs, which also runs where no 32-bit Windows layer is.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include LogicLib.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quindle"
!define PROGRAM_FILES "quindle.exe quindle-cli.exe quindle-wrap.exe"

Name "Quindle"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quindle"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "Quindle ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Quindle"
VIAddVersionKey /LANG=1033 "CompanyName" "quindle"
VIAddVersionKey /LANG=1033 "FileDescription" "Quindle installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "quindle"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The user's own PATH lives in HKCU\Environment. NSIS strings end at 1,024 characters, which a
; player's PATH often passes, so quindle-cli changes it: it reads and writes the value whole through
; the registry, keeps its type, adds the folder once and removes exactly that entry again. A PATH it
; cannot change exactly it leaves as it was, and the installer says so.
!macro CHANGE_PATH verb failed
  nsExec::ExecToStack '"$INSTDIR\quindle-cli.exe" path ${verb} "$INSTDIR"'
  Pop $0
  Pop $1
  DetailPrint $1
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "${failed}$\r$\n$\r$\n$1" /SD IDOK
  ${EndIf}
!macroend

Function AddToPath
  !insertmacro CHANGE_PATH add "$INSTDIR was not added to your PATH, which was left as it was. Add it by hand to run quindle-cli from any console."
FunctionEnd

Function un.RemoveFromPath
  !insertmacro CHANGE_PATH remove "$INSTDIR was not removed from your PATH, which was left as it was. Remove it by hand."
FunctionEnd

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${PROGRAMS}\quindle.exe"
  File "${PROGRAMS}\quindle-cli.exe"
  File "${PROGRAMS}\quindle-wrap.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Quindle.lnk" "$INSTDIR\quindle.exe" "" "$INSTDIR\quindle.exe" 0
  Call AddToPath

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quindle"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "quindle"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quindle.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; Before quindle-cli.exe, which does it, is gone.
  Call un.RemoveFromPath
  Delete "$INSTDIR\quindle.exe"
  Delete "$INSTDIR\quindle-cli.exe"
  Delete "$INSTDIR\quindle-wrap.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Quindle.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
