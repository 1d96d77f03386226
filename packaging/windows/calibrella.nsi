; The Windows installer of Calibrella, in Spanish: Calibrella.exe, calibrella-cli.exe and
; LEEME.txt installed for the current user (no administrator rights needed, under
; %LOCALAPPDATA%\Programs) or for all users (Program Files), a Start-menu entry, and an
; uninstaller listed in "Aplicaciones y características". scripts/package.sh runs:
;
;   makensis -DVERSION=1.0.0 -DFILES=<folder with the three files> -DICON=<calibrella.ico>
;            -DOUTFILE=<setup.exe> calibrella.nsi
;
; Silent use: "setup.exe /S" (/CurrentUser or /AllUsers choose the mode, /D=<folder> the
; folder), "Desinstalar.exe /S".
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
!include MultiUser.nsh
!include MUI2.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Spanish"

Function .onInit
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Calibrella"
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

Section "Uninstall"
  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$INSTDIR\Calibrella.exe"
  Delete "$INSTDIR\calibrella-cli.exe"
  Delete "$INSTDIR\LEEME.txt"
  Delete "$INSTDIR\${MARKER}"
  Delete "$INSTDIR\Desinstalar.exe"
  RMDir "$INSTDIR"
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
