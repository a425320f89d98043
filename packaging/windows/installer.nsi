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
!include WinMessages.nsh
!include FileFunc.nsh
!include StrFunc.nsh
${StrStr}
${UnStrRep}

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

; The user's own PATH lives in HKCU\Environment. A value that with the folder added would be longer
; than NSIS can hold is left alone rather than written back cut short.
!macro PATH_FITS result value
  StrLen ${result} "${value};$INSTDIR;"
  ${If} ${result} < ${NSIS_MAX_STRLEN}
    StrCpy ${result} 1
  ${Else}
    StrCpy ${result} 0
  ${EndIf}
!macroend

Function AddToPath
  ReadRegStr $0 HKCU "Environment" "Path"
  !insertmacro PATH_FITS $1 $0
  ${If} $1 == 0
    DetailPrint "PATH is too long to change; add $INSTDIR to it by hand"
    Return
  ${EndIf}
  ${StrStr} $2 ";$0;" ";$INSTDIR;"
  ${If} $2 != ""
    Return
  ${EndIf}
  ${If} $0 == ""
    StrCpy $0 "$INSTDIR"
  ${Else}
    StrCpy $2 $0 "" -1
    ${If} $2 == ";"
      StrCpy $0 "$0$INSTDIR"
    ${Else}
      StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
  ${EndIf}
  WriteRegExpandStr HKCU "Environment" "Path" $0
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
FunctionEnd

Function un.RemoveFromPath
  ReadRegStr $0 HKCU "Environment" "Path"
  !insertmacro PATH_FITS $1 $0
  ${If} $1 == 0
    Return
  ${EndIf}
  ${UnStrRep} $0 ";$0;" ";$INSTDIR;" ";"
  ; The separators added around it go again.
  StrCpy $0 $0 "" 1
  StrCpy $0 $0 -1
  ${If} $0 == ""
    DeleteRegValue HKCU "Environment" "Path"
  ${Else}
    WriteRegExpandStr HKCU "Environment" "Path" $0
  ${EndIf}
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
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
  Delete "$INSTDIR\quindle.exe"
  Delete "$INSTDIR\quindle-cli.exe"
  Delete "$INSTDIR\quindle-wrap.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Quindle.lnk"
  Call un.RemoveFromPath
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
