/*
 * Appends numbered copies of one fixed scenario block (a label, an if/elseif/else with a bg line,
 * comments, a loop) until the text reaches the requested byte count, so the result can end past
 * it.
 */
#include "bench/scenario_text.h"

namespace quenlow {

std::string GenerateScenario(std::size_t bytes) {
    std::string s;
    // Headroom for the last block, which can pass the target.
    s.reserve(bytes + 1024);
    for (int i = 0; s.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        s += "*label" + n + "\n";
        s += "[if estimate=\"$f.flag == 1\"]\n";
        s += "「これはテスト" + n + "の文章です。」@\n";
        s += "[elseif estimate=$f.count]\n";
        s += "bg image" + n + ".png, 500\n";
        s += "[else]\n";
        s += "[lyc id=chara file=\"chara" + n + ".png\" left=100 top=200 alpha=255]\n";
        s += "[/if]\n";
        s += "; a comment line\n";
        s += "地の文が続きます。ソ表ー" + n + "[r]\n";
        s += "次の行です。/* 注釈 */そして終わり。@\n";
        s += "[loop estimate=\"$t.i < 3\"]\n[wait time=100]\n[/loop]\n\n";
    }
    return s;
}

}  // namespace quenlow
