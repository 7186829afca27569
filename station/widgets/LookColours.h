// The colours of the station's light look, each written once: the look's palette and style sheet
// take them from here, and so do the few widgets and models that paint or colour without the sheet
// (overlays, the spectrum chart, item colours of models). All are fully opaque; a painter that
// blends one (the cards' shadow) sets its alpha where it paints.
#ifndef SORVANE_LOOKCOLOURS_H
#define SORVANE_LOOKCOLOURS_H

#include <QColor>

#include <array>

namespace sorvane::look {

// Surfaces.
inline constexpr QColor kWindow(0xC3, 0xCF, 0xDC);  // main window, page stack, keyboard panel
inline constexpr QColor kDialog(0xE9, 0xEE, 0xF4);  // dialogs
inline constexpr QColor kSurface(0xFF, 0xFF, 0xFF); // cards, lists, menus, tool tips
inline constexpr QColor kControl(0xDD, 0xE4, 0xEC); // buttons and fields
inline constexpr QColor kTint(0xED, 0xF1, 0xF6);    // alternate rows, headers, bars, scroll tracks

// Text.
inline constexpr QColor kInk(0x11, 0x1C, 0x28);      // text
inline constexpr QColor kInkSoft(0x45, 0x4F, 0x5C);  // secondary text and captions
inline constexpr QColor kInkMuted(0x5F, 0x6B, 0x7B); // disabled text, notes, indicator frames
inline constexpr QColor kOnAccent(0xF7, 0xFA, 0xFD); // text on accent fills

// Lines.
inline constexpr QColor kBorder(0xB2, 0xBF, 0xCE);        // frames of cards, lists, menus
inline constexpr QColor kControlBorder(0x8F, 0xA1, 0xB4); // frames of buttons and fields
inline constexpr QColor kDivider(0xD3, 0xDB, 0xE4);       // dividers and grid lines

// The accent and the states of controls.
inline constexpr QColor kAccent(0x1E, 0x5A, 0xA8);
inline constexpr QColor kAccentDark(0x17, 0x4A, 0x8C); // headings, selected text, accent hover
inline constexpr QColor kAccentPressed(0x12, 0x3C, 0x73);
inline constexpr QColor kHighlight(0xE8, 0xF0, 0xFA); // selection and granted chips
inline constexpr QColor kHighlightBorder(0xBC, 0xD0, 0xEA);
inline constexpr QColor kHover(0xC5, 0xD8, 0xEF);
inline constexpr QColor kPressed(0xB0, 0xC8, 0xE8);
inline constexpr QColor kDisabledFill(0xF0, 0xF2, 0xF5);
inline constexpr QColor kDisabledMark(0xA0, 0xAA, 0xB6); // a disabled ticked indicator

// Messages and destructive actions.
inline constexpr QColor kError(0xC0, 0x39, 0x2B);
inline constexpr QColor kSuccess(0x1F, 0x6E, 0x43);
inline constexpr QColor kDanger(0xA9, 0x32, 0x26);
inline constexpr QColor kDangerBorder(0xE8, 0xB7, 0xB1);
inline constexpr QColor kDangerHover(0xFD, 0xF0, 0xEE);
inline constexpr QColor kDangerPressed(0xF9, 0xDE, 0xDA);
inline constexpr QColor kAttention(0xB3, 0x26, 0x1E); // the source of an account nothing gives rights

// The shadow around the overlays' cards, laid on in faint rings.
inline constexpr QColor kShadow(0x14, 0x23, 0x37);

// The spectrum chart's curves in the order they are added (then again from the first): the accent,
// teal, ochre, rose, violet and orange.
inline constexpr std::array<QColor, 6> kCurves = {kAccent,
                                                  QColor(0x14, 0x80, 0x6F),
                                                  QColor(0x9A, 0x65, 0x00),
                                                  QColor(0xC6, 0x3D, 0x4F),
                                                  QColor(0x76, 0x56, 0xB5),
                                                  QColor(0xC9, 0x6A, 0x2E)};

// The main window's dark side bar, which the lock screen covers the window with too.
inline constexpr QColor kSideBar(0x16, 0x43, 0x7E);
inline constexpr QColor kSideHover(0x1D, 0x51, 0x91);
inline constexpr QColor kSideActive(0x2A, 0x65, 0xB0);
inline constexpr QColor kSideRule(0x24, 0x55, 0x8F);
inline constexpr QColor kSideInk(0xC8, 0xD6, 0xEA);
inline constexpr QColor kSideMuted(0x7A, 0x93, 0xB8);

} // namespace sorvane::look

#endif // SORVANE_LOOKCOLOURS_H
