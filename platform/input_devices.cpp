/*
 * Decides from the kernel's input device list whether any device is a keyboard with more than 32
 * keys. It walks the text line by line and judges each block, separated by empty lines, on its
 * own.
 */
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/input.h"

namespace quenlow::platform {

namespace {

// Set bits of a bitmap written as space-separated hexadecimal words.
int CountBits(const std::string& words) {
    // Counts bits per hexadecimal digit, so word boundaries do not matter. For example, "1f 3"
    // gives 1 + 4 + 2 = 7, and spaces are skipped.
    int count = 0;
    for (char c : words) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v > 0) count += __builtin_popcount(static_cast<unsigned>(v));
    }
    return count;
}

}  // namespace

bool ListsFullKeyboard(const std::string& devices) {
    // One block of lines per device, blocks apart by an empty line.
    std::istringstream in(devices);
    std::string line;
    bool keyboardHandler = false;
    bool sendsKeys = false;
    int keys = 0;
    // Judges the block just read, then resets all three findings for the next block.
    auto endBlock = [&] {
        const bool full = keyboardHandler && sendsKeys && keys > 32;
        keyboardHandler = sendsKeys = false;
        keys = 0;
        return full;
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            if (endBlock()) return true;
            continue;
        }
        if (line.rfind("H: Handlers=", 0) == 0) {
            std::istringstream handlers(line.substr(12));
            std::string handler;
            while (handlers >> handler)
                if (handler == "kbd") keyboardHandler = true;
        } else if (line.rfind("B: EV=", 0) == 0) {
            // EV_KEY is bit 1.
            const unsigned long events = std::strtoul(line.c_str() + 6, nullptr, 16);
            // For example, EV=120013 has bit 1 set, so the device sends keys.
            sendsKeys = (events & 2u) != 0;
        } else if (line.rfind("B: KEY=", 0) == 0) {
            keys = CountBits(line.substr(7));
        }
    }
    // The last block may end without an empty line, so it is judged here.
    return endBlock();
}

}  // namespace quenlow::platform
