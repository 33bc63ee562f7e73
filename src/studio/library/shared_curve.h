#pragma once

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace zantoro {

// A waveform curve that copies share: the live preview cache is published as one value, and copying a
// thousand 2048-point curves on every store would stall the main thread while a slider moves. Reads like
// the vector it holds; never changes once made.
class SharedCurve {
public:
    SharedCurve() = default;
    SharedCurve(std::vector<double> values)  // NOLINT: as easy to fill as the vector it replaces
        : values_(std::make_shared<const std::vector<double>>(std::move(values))) {}

    SharedCurve(std::initializer_list<double> values) : SharedCurve(std::vector<double>(values)) {}

    const std::vector<double>& get() const { return values_ ? *values_ : noValues(); }
    operator const std::vector<double>&() const { return get(); }  // NOLINT
    const std::vector<double>* operator->() const { return &get(); }
    std::size_t size() const { return get().size(); }
    bool empty() const { return get().empty(); }

    friend bool operator==(const SharedCurve& a, const SharedCurve& b) {
        return a.values_ == b.values_ || a.get() == b.get();
    }
    friend bool operator==(const SharedCurve& a, const std::vector<double>& b) { return a.get() == b; }

private:
    static const std::vector<double>& noValues() {
        static const std::vector<double> none;
        return none;
    }
    std::shared_ptr<const std::vector<double>> values_;
};

}  // namespace zantoro
