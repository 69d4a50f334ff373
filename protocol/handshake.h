// The start-up handshake that brings a freshly attached camera under the
// plug-in's control before any command is sent.
#pragma once

// Runs the handshake on CameraDevice, which must be set and configured; the
// caller holds the camera lock. Sets CameraUSB to the camera's bulk input
// endpoint on both the sign-on and the already-active path. 0 when the camera
// is ready, -1 on failure (with the failing step's message on standard error).
int CameraInit();
