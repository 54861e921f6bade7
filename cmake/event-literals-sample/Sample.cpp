// The forms the event id check must catch (its own test counts them), and
// forms it must leave alone.
constexpr int32_t kImageEvent = 1001;
constexpr int32_t kEventSearch = 8;
constexpr uint32_t kNoEvent = 0;
void Sample(Manager& events, Tracker& tracker)
{
    events.Fire(1011, nullptr, 0, 0, nullptr, 0);
    tracker.Queue(ClientEvent{ 5, 22 });
    events.Fire(ids::Evt_ImageLost, nullptr, 0, 0, nullptr, 0);
    // Fire(1011, ...) in a comment is no post.
    SetEventCount(3);
}
