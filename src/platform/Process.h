#pragma once

#include <optional>
#include <string>

namespace ziredoro::platform {

// Removes the temporary files still in flight, flushes C stdio and ends the
// process with `status` at once, without static destructors (worker threads
// may still be running).
[[noreturn]] void terminateProcess(int status);

// Test seam, only in the test build (RODODIRU_TEST_SEAMS): counts the steps
// of the file writes (the file code calls it at each), and when the
// environment entry RODODIRU_TEST_STOP_AT_WRITE_STEP names the count just
// reached, stops the process (SIGSTOP) so that a test can act at that known
// moment. In the program users run it does not exist: nothing in the
// environment can stop a real run.
//
// A named stop works the same way for one moment that is no write step: when
// RODODIRU_TEST_STOP_AT_POINT names the point, the first thread to reach it
// stops the process there, once.
//
// Named points also put the threads of one run in an order a test needs,
// where stopping the whole process cannot: RODODIRU_TEST_POINT_WAITS holds
// pairs "<point>:<awaited point>", separated by ",". A thread that reaches a
// point marks it reached, then waits (that thread alone) until some thread
// has reached each point it awaits.
#ifdef RODODIRU_TEST_SEAMS
void writeStepForTesting();
void stopPointForTesting(const char* point);
#else
inline void writeStepForTesting() {}
inline void stopPointForTesting(const char*) {}
#endif

// The named stop points the program passes (test build only).
// Reached once the output folders are open, just before the first input of
// the work (a sprite file of parse, an image of compile) is read.
inline constexpr const char* STOP_BEFORE_READING_INPUTS = "reading-inputs";
// parse: a sprite's frames have their folder, taken as the first of them is
// about to be written, and none of them is written yet.
inline constexpr const char* STOP_FRAMES_FOLDER_TAKEN = "frames-folder-taken";
// parse: a sprite of more frames than it encodes at once has been decoded
// whole once, to check it, and none of its frames is written yet.
inline constexpr const char* STOP_FRAMES_CHECKED = "frames-checked";
// parse: a sprite's first frame to go into place is there, and its later
// frames are not written yet.
inline constexpr const char* STOP_FIRST_FRAME_IN_PLACE = "first-frame-in-place";
// parse: a sprite has let go of the folders its outputs went to.
inline constexpr const char* STOP_SPRITE_FOLDERS_RELEASED = "sprite-folders-released";
// parse: a stitched picture is about to take the folder it goes to, and then
// has it, with nothing written yet.
inline constexpr const char* STOP_TAKING_STITCHED_FOLDER = "taking-stitched-folder";
inline constexpr const char* STOP_STITCHED_FOLDER_TAKEN = "stitched-folder-taken";
// compile: a frame has been moved into a block of its own (FrameKeeper),
// apart from the heap its picture was decoded in.
inline constexpr const char* STOP_FRAME_KEPT = "frame-kept";
// A run's folder taken by several holders at once: its first holder has
// recorded it and not yet reached it; a later holder has found it recorded
// and waits for it to be reached; a holder is reaching it (making and
// opening its levels) while the others wait.
inline constexpr const char* STOP_FOLDER_RECORDED = "folder-recorded";
inline constexpr const char* STOP_FOLDER_FOUND_RECORDED = "folder-found-recorded";
inline constexpr const char* STOP_FOLDER_REACHING = "folder-reaching";

// Absolute path of the running executable (from /proc/self/exe).
std::optional<std::string> executablePath();

}  // namespace ziredoro::platform
