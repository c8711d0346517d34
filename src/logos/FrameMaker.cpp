#include "logos/FrameMaker.h"

#include <system_error>

FrameMaker::FrameMaker(int count, int width, int height, int threads)
    : count_(std::max(count, 0)), width_(width), height_(height), made_(std::size_t(count_)),
      failed_(std::size_t(count_), 0)
{
    const int n = std::min(std::max(threads, 1), std::max(count_, 1));
    for (int i = 0; i < n && count_ > 0; ++i) {
        try {
            threads_.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
            // The threads that did start make every picture; with none at
            // all the decode fails as for any other lack of resources.
            if (threads_.empty()) throw;
            break;
        }
    }
}

FrameMaker::~FrameMaker()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void FrameMaker::Run()
{
    for (;;) {
        int k = 0;
        {
            const std::lock_guard lock(mutex_);
            if (stop_ || next_ >= count_) return;
            k = next_++;
        }
        std::shared_ptr<TBitmap32> picture;
        try {
            // The decode copies a whole frame into it: its pages are
            // faulted in here, nothing is written.
            picture = std::make_shared<TBitmap32>();
            picture->SetSizeForOverwrite(width_, height_, true);
        } catch (const std::bad_alloc&) {
            picture = nullptr;
        }
        {
            const std::lock_guard lock(mutex_);
            if (picture)
                made_[std::size_t(k)] = std::move(picture);
            else
                failed_[std::size_t(k)] = 1;
        }
        changed_.notify_all();
    }
}

std::shared_ptr<TBitmap32> FrameMaker::Take(int k)
{
    if (k < 0 || k >= count_) return nullptr;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return made_[std::size_t(k)] || failed_[std::size_t(k)]; });
    return std::move(made_[std::size_t(k)]);
}
