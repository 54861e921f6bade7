#include "framework/workers/SimpleThread.h"

#include <exception>
#include <string>

#include "platform/log/Log.h"
#include "platform/log/StderrLine.h"

CSimpleThread::~CSimpleThread()
{
    Stop();
    Join();
    // Destroyed on its own thread (the owner deleted itself from Run): the
    // thread cannot be joined, so it is let go.
    CAutoLock lock(m_lock);
    if (m_thread.joinable()) m_thread.detach();
}

bool CSimpleThread::Start()
{
    CAutoLock lock(m_lock);
    if (!m_thread.joinable()) m_thread = boost::thread([this] { ThreadProc(); });
    return true;
}

void CSimpleThread::Stop()
{
    CAutoLock lock(m_lock);
    if (!boost::this_thread::interruption_requested() && m_thread.joinable()) m_thread.interrupt();
}

void CSimpleThread::Join()
{
    boost::thread thread;
    {
        CAutoLock lock(m_lock);
        if (!m_thread.joinable() || m_thread.get_id() == boost::this_thread::get_id()) return;
        thread = std::move(m_thread);
    }
    // Waiting here is not an interruption point of the caller: a stop must
    // not leave a running thread behind.
    boost::this_thread::disable_interruption noInterrupt;
    if (thread.try_join_for(boost::chrono::milliseconds(kJoinGraceMs))) return;
    Warn("Worker thread has not ended 200 ms after its stop; waiting for it");
    thread.join();
}

bool CSimpleThread::IsAttached()
{
    CAutoLock lock(m_lock);
    return m_thread.joinable();
}

void CSimpleThread::Warn(const char* text)
{
    if (m_warnLog != nullptr)
        m_warnLog->warn("%s", text);
    else
        platform::WriteStderrLine(text);
}

void CSimpleThread::ThreadProc()
{
    try {
        Run();
    } catch (const boost::thread_interrupted&) {
        // The normal end of a stopped worker.
    } catch (const std::exception& e) {
        Warn((std::string("Worker thread ended by an error: ") + e.what()).c_str());
    } catch (...) {
        Warn("Worker thread ended by an unknown error");
    }
}
