#pragma once
// FrameMaker: makes the pictures of a decode's kept frames ahead of the
// frame that needs them, on a few threads of its own. Touching fresh memory
// for the first time is most of what keeping a full-HD frame costs, and
// that part spreads well over threads, while the decode itself takes its
// frames one by one.
//
// Threads and locks: the helper threads belong to the maker, started by its
// constructor and stopped (stop_, then joined) by its destructor, after a
// helper finishes the picture it is on. mutex_ guards next_, made_,
// failed_ and stop_; it is held only to claim a picture or hand one over,
// never while a picture is made, and no other lock is taken under it. The
// pictures are handed over under mutex_: a helper stores a picture's
// pointer after making it, Take reads it after seeing it stored.

#include "platform/Bitmap32.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FrameMaker {
public:
    // count pictures of width x height, their pages faulted in and their
    // pixels unset: the caller writes every pixel.
    FrameMaker(int count, int width, int height, int threads);
    ~FrameMaker();
    FrameMaker(const FrameMaker&) = delete;
    FrameMaker& operator=(const FrameMaker&) = delete;

    // Picture k (0 to count - 1), each taken once, waiting until it is made;
    // null when it could not be made (std::bad_alloc).
    std::shared_ptr<TBitmap32> Take(int k);

private:
    void Run();

    const int count_;
    const int width_;
    const int height_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int next_ = 0;                                   // guarded by mutex_
    std::vector<std::shared_ptr<TBitmap32>> made_;   // guarded by mutex_
    std::vector<char> failed_;                       // guarded by mutex_
    bool stop_ = false;                              // guarded by mutex_
    std::vector<std::thread> threads_;
};
