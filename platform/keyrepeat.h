#pragma once

// On X11 a held key normally arrives as pairs of release and press events,
// and Qt can't always tell such a release from a real one. Asks the X server
// to send a held key as repeated presses only, so that a key acted on when it
// is released acts once per physical press. Does nothing on other platforms.
void EnableDetectableKeyRepeat();
