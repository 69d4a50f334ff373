// The host's looper that receives the download's progress messages.
#pragma once

class BLooper;

// Null (the value at load time) means no progress messages are sent. Written
// only by setMessageTarget, read by downloadPicture, both on host threads one
// call at a time; it keeps its value across camera connections.
extern BLooper* msgtarget;
