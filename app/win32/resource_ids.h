// Resource IDs of tolvex-update.exe, shared by its resource script and its code.
#pragma once

#define TOLVEX_ICON_MAIN 1
#define TOLVEX_BITMAP_LOGO 101
#define TOLVEX_BITMAP_BUTTON 102
