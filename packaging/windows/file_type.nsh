; The .tvu file type, opened with the window, and the removal of everything the installer
; registered. Included by the installer script CPack writes; the !defines come from
; cmake/Packaging.cmake. SHCTX is HKLM for the all-users installation the installer makes.

!define TOLVEX_PROGID "Tolvex.UpdateFile"

!macro TolvexRegisterFileType
  WriteRegStr SHCTX "Software\Classes\${TOLVEX_PROGID}" "" "Tolvex update file"
  WriteRegStr SHCTX "Software\Classes\${TOLVEX_PROGID}\DefaultIcon" "" "$INSTDIR\${TOLVEX_ICON}"
  WriteRegStr SHCTX "Software\Classes\${TOLVEX_PROGID}\shell\open\command" "" \
    '"$INSTDIR\${TOLVEX_WINDOW_EXE}" "%1"'
  WriteRegStr SHCTX "Software\Classes\.tvu" "" "${TOLVEX_PROGID}"
  WriteRegStr SHCTX "Software\Classes\.tvu\OpenWithProgids" "${TOLVEX_PROGID}" ""
  ; SHCNE_ASSOCCHANGED: Explorer picks up the new association without a restart.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
!macroend

!macro TolvexUnregister
  ; The extension's default only if it is still ours: another program may have taken it.
  ReadRegStr $0 SHCTX "Software\Classes\.tvu" ""
  StrCmp $0 "${TOLVEX_PROGID}" 0 +2
    DeleteRegValue SHCTX "Software\Classes\.tvu" ""
  DeleteRegValue SHCTX "Software\Classes\.tvu\OpenWithProgids" "${TOLVEX_PROGID}"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.tvu\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.tvu"
  DeleteRegKey SHCTX "Software\Classes\${TOLVEX_PROGID}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  ; The installation's own key goes later in the uninstaller; its parent, the vendor's key,
  ; would stay behind, so both go here.
  DeleteRegKey SHCTX "Software\${TOLVEX_VENDOR}\${TOLVEX_REGISTRY_KEY}"
  DeleteRegKey /ifempty SHCTX "Software\${TOLVEX_VENDOR}"
!macroend
