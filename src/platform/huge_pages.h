#pragma once

#include <cstddef>
#include <vector>

namespace zantoro {

// Asks the kernel to back the whole 2 MiB pages within [data, data + bytes) with huge pages when they are
// first touched. A buffer of minutes of audio otherwise takes a page fault for every 4 KiB on its first
// write, which on a virtual machine costs several times the writing itself. Regions smaller than
// kHugePageAdviceBytes are left alone; a kernel that cannot do it keeps small pages (nothing is reported).
inline constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;
void adviseHugePages(void* data, std::size_t bytes);

// `values` resized to `count` copies of `value`, its new storage advised before it is written. Storage
// it already has is reused.
template <class T>
void assignAdvised(std::vector<T>& values, std::size_t count, const T& value = T{}) {
    if (values.capacity() < count) {
        std::vector<T>().swap(values);
        values.reserve(count);
        adviseHugePages(values.data(), count * sizeof(T));
    }
    values.assign(count, value);
}

}  // namespace zantoro
