// Test helper: the output side of a detector object, as the return policies
// see it. It keeps an output list of 10 and, for each delivery, records the
// image's mark (its first pixel), its size and kind, and the delivering
// thread. A delivery can be
// held inside the "client callback" to test stops while one runs, and can be
// made to fail once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "framework/images/FpdImageList.h"
#include "framework/images/iNotifyOutputImageSink.h"

class FakeOutputSink : public iNotifyOutputImageSink {
public:
    using Image = CFpdImageT<unsigned short>;

    struct Shape {
        uint16_t width;
        uint16_t height;
        int32_t kind;
        bool operator==(const Shape&) const = default;
    };

    /// A 2 x 2 image marked with `mark`.
    static Image Marked(uint16_t mark)
    {
        const uint16_t pixels[4] = {mark, 1, 2, 3};
        return Image(2, 2, pixels);
    }

    bool OnImageReady() override
    {
        if (m_list.IsEmpty()) return false;
        const Image* image = m_list.Front();
        const uint16_t mark = image->Pixels()[0];
        const Shape shape{image->Width(), image->Height(), image->Kind()};
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_entered;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_hold; });
            if (m_failNext) {
                m_failNext = false;
                throw std::runtime_error("client callback failed");
            }
        }
        const bool popped = m_list.Pop();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_delivered.push_back(mark);
        m_shapes.push_back(shape);
        m_threads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
        return popped;
    }

    bool IsEmpty() override { return m_list.IsEmpty(); }
    int32_t GetCapacity() override
    {
        return reportedCapacity != 0 ? reportedCapacity : static_cast<int32_t>(m_list.Capacity());
    }
    int32_t PushImage(const Image& image, uint32_t) override { return m_list.Push(image) ? 1 : 0; }
    Image* GetFront(uint32_t) override { return m_list.Front(); }

    uint32_t Waiting() { return m_list.Count(); }

    std::vector<uint16_t> Delivered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_delivered;
    }

    std::vector<Shape> Shapes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shapes;
    }

    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

    /// Waits (up to 10 s of real time) until `count` images were delivered.
    bool WaitDelivered(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_delivered.size() >= count; });
    }

    /// Waits until `count` deliveries have entered the client callback.
    bool WaitEntered(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_entered >= count; });
    }

    /// Deliveries stay inside the callback until Release.
    void Hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = true;
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }

    /// The next delivery throws instead of handing the image out.
    void FailNext()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failNext = true;
    }

    /// Non-zero: the capacity GetCapacity answers instead of the list's.
    int32_t reportedCapacity = 0;

private:
    CFpdImageList<10> m_list;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint16_t> m_delivered;
    std::vector<Shape> m_shapes;
    std::vector<std::thread::id> m_threads;
    int m_entered = 0;
    bool m_hold = false;
    bool m_failNext = false;
};
