#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

// Values eased over time. Every fade, slide, transition step, character
// reveal and sound fade of the engine is a tween: it is configured by its
// owner, handed to the tween registry (graphics/tween_registry.h), updated
// there once per frame with the engine clock, and deleted by the registry
// when its update reports that it has ended.
namespace quenlow {

class ITween {
public:
    virtual ~ITween() = default;
    // Advances to time now (engine clock, milliseconds). True when the tween
    // has ended and may be deleted.
    virtual bool Update(std::uint32_t now) = 0;
    // Ends the tween where it is: no further value, no completion.
    virtual void Stop() = 0;
    // Applies the end value, runs the completion and ends the tween.
    virtual void Finish() = 0;
};

// The easing curves, by number:
//  0 linear (also every number outside 1..30)
//  1 easein_quad      2 easeout_quad      3 easeinout_quad
//  4 easein_cubic     5 easeout_cubic     6 easeinout_cubic
//  7 easein_quart     8 easeout_quart     9 easeinout_quart
// 10 easein_quint    11 easeout_quint    12 easeinout_quint
// 13 easein_expo     14 easeout_expo     15 easeinout_expo
// 16 easein_circ     17 easeout_circ     18 easeinout_circ
// 19 easein_sine     20 easeout_sine     21 easeinout_sine
// 22 easein_back     23 easeout_back     24 easeinout_back
// 25 easein_elastic  26 easeout_elastic  27 easeinout_elastic
// 28 easein_bounce   29 easeout_bounce   30 easeinout_bounce
// t: time into the pass, b: start value, c: change, d: duration (ms).
// amplitude is the back curves' overshoot or the elastic curves' amplitude,
// period the elastic period; 0 selects the default of each.
double EaseValue(std::int32_t easing, double t, double b, double c, double d,
                 double amplitude = 0.0, double period = 0.0);

// The number of a curve by its name ("easein_quad" 1 ... "easeinout_bounce"
// 30); 0 for any other name.
std::int32_t EasingNumber(std::string_view name);

// An eased value of type T (float or int) handed to a setter. A pass runs
// from 'from' to 'to' in 'duration' ms, starting 'delay' ms after the first
// update. After a pass come the repeats (same direction), then the reversals
// (from and to exchanged each time), each after the pass interval; -1 means
// without end. The int version truncates toward zero.
template <class T>
class TTween : public ITween {
public:
    using Setter = std::function<void(T)>;
    using Completion = std::function<void()>;

    TTween(Setter setter, T from, T to, std::int32_t duration, std::int32_t delay);

    // Runs once, when the tween ends by itself or is finished (not when it
    // is stopped).
    void SetOnComplete(Completion completion) { completion_ = std::move(completion); }

    void SetEasing(std::int32_t easing) { easing_ = easing; }
    void SetAmplitude(double amplitude) { amplitude_ = amplitude; }
    void SetPeriod(double period) { period_ = period; }
    void SetRepeats(std::int32_t repeats) { repeats_ = repeats; }
    void SetReversals(std::int32_t reversals) { reversals_ = reversals; }
    void SetPassInterval(std::int32_t interval) { passInterval_ = interval; }

    std::int32_t GetEasing() const { return easing_; }
    std::int32_t GetRepeats() const { return repeats_; }
    std::int32_t GetReversals() const { return reversals_; }
    // False while the tween runs from its first 'from' toward its first
    // 'to', true on the way back.
    bool IsReversed() const { return reversed_; }
    bool IsFinished() const { return finished_; }

    bool Update(std::uint32_t now) override;
    void Stop() override;
    void Finish() override;

private:
    void Set(double value);
    void Complete();

    std::int32_t easing_ = 0;
    double amplitude_ = 0.0;
    double period_ = 0.0;
    double from_;
    double to_;
    std::int32_t duration_;
    std::int32_t delay_;
    // Whether the first update has fixed the start time. Kept apart from the
    // time itself: 0 is an ordinary time of the wrapping clock.
    bool started_ = false;
    std::uint32_t start_ = 0;
    std::uint32_t end_ = 0;
    std::int32_t repeats_ = 0;
    std::int32_t reversals_ = 0;
    std::int32_t passInterval_ = 0;
    bool reversed_ = false;
    Setter setter_;
    Completion completion_;
    bool finished_ = false;
    bool stopped_ = false;
};

extern template class TTween<float>;
extern template class TTween<int>;

// Plays tweens one after another: only the first is updated, and when it
// ends the next one starts in the same update (its delay counts from then).
// Tweens are appended before the queue is registered; the queue owns them.
class CTweenQueue : public ITween {
public:
    CTweenQueue() = default;
    ~CTweenQueue() override;
    CTweenQueue(const CTweenQueue&) = delete;
    CTweenQueue& operator=(const CTweenQueue&) = delete;

    void Add(std::unique_ptr<ITween> tween);
    bool IsEmpty() const { return tweens_.empty(); }

    bool Update(std::uint32_t now) override;
    // Stops (finishes) every queued tween, first to last; the queue is then
    // empty and ends at its next update.
    void Stop() override;
    void Finish() override;

private:
    void Drain(bool finish);
    void Leave();

    std::deque<std::unique_ptr<ITween>> tweens_;
    // Tweens taken out while a call of this queue is under way. A setter or
    // completion may stop or finish the queue from inside one of its own
    // tweens, so those are deleted only when the outermost call returns.
    std::vector<std::unique_ptr<ITween>> retired_;
    int depth_ = 0;
};

}  // namespace quenlow
