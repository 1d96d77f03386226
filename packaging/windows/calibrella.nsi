; The Windows installer of Calibrella, in Spanish: Calibrella.exe, calibrella-cli.exe and
; LEEME.txt installed for the current user (no administrator rights needed, under
; %LOCALAPPDATA%\Programs) or for all users (Program Files), a Start-menu entry, and an
; uninstaller listed in "Aplicaciones y características". scripts/package.sh runs:
;
;   makensis -DVERSION=1.0.0 -DFILES=<folder with the three files> -DICON=<calibrella.ico>
;            -DOUTFILE=<setup.exe> calibrella.nsi
;
; Silent use: "setup.exe /S" (/CurrentUser or /AllUsers choose the mode, /PATH puts the
; folder on the PATH, /D=<folder>, the last option, the folder), "Desinstalar.exe /S".
;
; The folder given with /D= is kept in either mode, chosen on the command line or on the
; mode page: MultiUser sets each mode's own folder when the mode is set, after NSIS has read
; /D=, and KeepGivenFolder puts the given one back each time.
;
; The PATH option adds the folder to the user's PATH (one user) or the system's (everyone),
; and the uninstaller takes it out again, leaving the other entries as they were. A PATH
; too long for the installer's texts to hold whole is left untouched, and said so.
;
; The installer leaves instalado.txt beside the programs: Calibrella.exe then keeps its
; files in %APPDATA%\Calibrella\ even where its own folder can be written (a per-user
; installation). Those files are the user's and stay when the program is removed, unless
; the user asks for them to go.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define APP "Calibrella"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Calibrella"
!define MARKER "instalado.txt"

Name "${APP}"
OutFile "${OUTFILE}"
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Instalador de ${APP}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Los desarrolladores de ${APP}"

; Per user or for everyone: an administrator is asked (UAC) and may choose; anyone else
; installs for themselves without being asked.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${APP}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INIT_TEXT_ADMINREQUIRED "${APP} necesita permisos de administrador."
!define MULTIUSER_INIT_TEXT_POWERREQUIRED "${APP} necesita permisos de administrador."
!define MULTIUSER_INIT_TEXT_ALLUSERSNOTPOSSIBLE "Su cuenta no tiene permisos para instalar ${APP} para todos los usuarios de este equipo."
!define MULTIUSER_INSTALLMODEPAGE_TEXT_TOP "Elija si instala ${APP} solo para usted o para todos los usuarios de este equipo.$\r$\n$\r$\n$(^ClickNext)"
!define MULTIUSER_INSTALLMODEPAGE_TEXT_ALLUSERS "Instalar para todos los usuarios de este equipo"
!define MULTIUSER_INSTALLMODEPAGE_TEXT_CURRENTUSER "Instalar solo para mí"
!define MULTIUSER_INSTALLMODE_FUNCTION KeepGivenFolder
!define USER_ENVIRONMENT "Environment"
!define SYSTEM_ENVIRONMENT "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!include MultiUser.nsh
!include MUI2.nsh
!include StrFunc.nsh
${Using:StrFunc} StrStr
${Using:StrFunc} UnStrRep

; The folder given with /D=, empty without one.
Var GivenFolder

Function KeepGivenFolder
  ${If} $GivenFolder != ""
    StrCpy $INSTDIR $GivenFolder
  ${EndIf}
FunctionEnd

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Spanish"

Section "Calibrella" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${FILES}\Calibrella.exe"
  File "${FILES}\calibrella-cli.exe"
  File "${FILES}\LEEME.txt"
  FileOpen $0 "$INSTDIR\${MARKER}" w
  FileWrite $0 "Calibrella instalado: sus ficheros van a %APPDATA%\Calibrella\$\r$\n"
  FileClose $0
  WriteUninstaller "$INSTDIR\Desinstalar.exe"

  ; SetShellVarContext (MultiUser) makes this the user's or everyone's Start menu.
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\Calibrella.exe" "" "$INSTDIR\Calibrella.exe" 0

  ; "Aplicaciones y características": HKCU for one user, HKLM for everyone (SHCTX).
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${APP}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Calibrella.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Desinstalar.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Desinstalar.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; calibrella-cli on the PATH of the user (HKCU) or of everyone (HKLM).
Section /o "Añadir calibrella-cli al PATH" SecPath
  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy $3 HKLM
    StrCpy $4 "${SYSTEM_ENVIRONMENT}"
  ${Else}
    StrCpy $3 HKCU
    StrCpy $4 "${USER_ENVIRONMENT}"
  ${EndIf}
  ClearErrors
  ${If} $3 == HKLM
    ReadRegStr $0 HKLM "$4" "Path"
  ${Else}
    ReadRegStr $0 HKCU "$4" "Path"
  ${EndIf}
  ${If} ${Errors}
    ; Missing, or too long to be read whole: only a missing one may be written anew.
    StrCpy $5 0
    ${Do}
      ClearErrors
      ${If} $3 == HKLM
        EnumRegValue $6 HKLM "$4" $5
      ${Else}
        EnumRegValue $6 HKCU "$4" $5
      ${EndIf}
      ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
      ${IfThen} $6 == "" ${|} ${ExitDo} ${|}
      ${If} $6 == "Path"
        MessageBox MB_OK|MB_ICONEXCLAMATION "El PATH es demasiado largo para cambiarlo sin \
          riesgo: añada $INSTDIR a mano." /SD IDOK
        Return
      ${EndIf}
      IntOp $5 $5 + 1
    ${Loop}
    StrCpy $0 ""
  ${EndIf}
  StrLen $1 "$0;$INSTDIR"
  ${If} $1 >= ${NSIS_MAX_STRLEN}
    MessageBox MB_OK|MB_ICONEXCLAMATION "El PATH es demasiado largo para cambiarlo sin riesgo: \
      añada $INSTDIR a mano." /SD IDOK
    Return
  ${EndIf}
  ${StrStr} $1 ";$0;" ";$INSTDIR;"
  ${If} $1 == ""
    ${If} $0 == ""
      StrCpy $0 "$INSTDIR"
    ${Else}
      StrCpy $1 $0 1 -1
      ${If} $1 == ";"
        StrCpy $0 "$0$INSTDIR"
      ${Else}
        StrCpy $0 "$0;$INSTDIR"
      ${EndIf}
    ${EndIf}
    ${If} $3 == HKLM
      WriteRegExpandStr HKLM "$4" "Path" "$0"
    ${Else}
      WriteRegExpandStr HKCU "$4" "Path" "$0"
    ${EndIf}
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "AddedToPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "Calibrella.exe y calibrella-cli.exe."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} \
    "Permite escribir calibrella-cli en cualquier carpeta del Símbolo del sistema o de PowerShell."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  ; NSIS has read /D= into $INSTDIR already; MultiUser sets each mode's folder over it.
  StrCpy $GivenFolder $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PATH" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPath}
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$INSTDIR\Calibrella.exe"
  Delete "$INSTDIR\calibrella-cli.exe"
  Delete "$INSTDIR\LEEME.txt"
  Delete "$INSTDIR\${MARKER}"
  Delete "$INSTDIR\Desinstalar.exe"
  RMDir "$INSTDIR"

  ; The folder out of the PATH again, when the installer put it there.
  ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 == 1
    ClearErrors
    ${If} $MultiUser.InstallMode == "AllUsers"
      ReadRegStr $1 HKLM "${SYSTEM_ENVIRONMENT}" "Path"
    ${Else}
      ReadRegStr $1 HKCU "${USER_ENVIRONMENT}" "Path"
    ${EndIf}
    ${IfNot} ${Errors}
      ${UnStrRep} $2 ";$1;" ";$INSTDIR;" ";"
      ${UnStrRep} $2 "$2" ";$INSTDIR\;" ";"
      ; Without the ";" put at either end.
      StrCpy $2 $2 "" 1
      StrCpy $2 $2 -1
      ${If} $2 != $1
        ${If} $MultiUser.InstallMode == "AllUsers"
          WriteRegExpandStr HKLM "${SYSTEM_ENVIRONMENT}" "Path" "$2"
        ${ElseIf} $2 == ""
          DeleteRegValue HKCU "${USER_ENVIRONMENT}" "Path"
        ${Else}
          WriteRegExpandStr HKCU "${USER_ENVIRONMENT}" "Path" "$2"
        ${EndIf}
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
      ${EndIf}
    ${EndIf}
  ${EndIf}
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"

  ; The times and the dark frames of the user who removes the program are theirs: kept,
  ; unless they say otherwise (a silent removal keeps them).
  SetShellVarContext current
  IfFileExists "$APPDATA\${APP}\*.*" 0 done
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "¿Borrar también sus ficheros de ${APP} (tiempos y darks) de $APPDATA\${APP}?" \
      /SD IDNO IDNO done
    RMDir /r "$APPDATA\${APP}"
  done:
SectionEnd
