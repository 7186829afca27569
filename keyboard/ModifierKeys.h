// ModifierKeys — which physical keys only modify the key after them.
#pragma once

namespace glyphon {

// True for Shift, Control, Alt, AltGr, Meta, the Super and Hyper keys and the lock keys. Their own
// presses arrive before the key they modify (Shift before a capital letter), so they must neither
// end a composition nor resolve a dead key.
bool isModifierKey(int key);

} // namespace glyphon
