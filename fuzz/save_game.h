#pragma once

#include <map>
#include <string>

#include "fuzz/support/program_engine.h"

// The game of the save target and of its seeds: scripts that build every
// kind of state a slot holds (variables of each scope, image and colour
// layers with a tween, text pages in the backlog with styles and line
// breaking, a looping sound effect and music, a key handler, a text effect)
// and save it, once at the top level and once inside a call. Positions in
// the saves point into these scripts, and their files are what the restore
// replays. The state is built and saved only when "t.seeds" is 1 (set by the
// seed writer; temporary variables are never saved): a restored position
// that starts the script over only waits.
namespace quenlow::fuzz {

// The variable that has the game build its state and save it.
inline constexpr const char* kMakeSavesVariable = "t.seeds";

inline std::map<std::string, std::string> SaveGameFiles() {
    return {
        {"main.iet",
         "*start\n"
         "[if estimate=\"$t.seeds == 1\"]\n"
         "[var name=local data=value]\n"
         "[var name=g.global data=kept]\n"
         "[backlog allow=1]\n"
         "[lyc id=bg file=bg.png]\n"
         "[lyprop id=bg left=5 top=4]\n"
         "[lyc id=box width=20 height=10 color=FF336699]\n"
         "[lytween id=box param=left from=0 to=40 time=500 yoyo=-1]\n"
         "[seplay id=1 file=se.wav loop=1]\n"
         "[splay file=bgm.wav loop=1]\n"
         "[keyconfig role=1 keys=13,32]\n"
         "[scetween mode=init type=show]\n"
         "[scetween mode=add type=show param=alpha diff=-255 time=150]\n"
         "[prohibit head=、。]\n"
         "[indent pair=「」]\n"
         "一ページめ。[ruby text=ふる]古[/ruby]い町の話。\n"
         "[rp]\n"
         "[font color=0xffcc66]二ページめ[/font]は「色」つき。\n"
         "[save file=slot.dat]\n"
         "[/if]\n"
         "*next\n"
         "[wait time=100]\n"
         "[call file=sub.iet label=sub]\n"
         "*idle\n"
         "[wait time=100000]\n"
         "[jump label=idle]\n"},
        {"sub.iet",
         "*sub\n"
         "[var name=t.sub data=1]\n"
         "[if estimate=\"$t.seeds == 1\"]\n"
         "[save file=call.dat]\n"
         "[/if]\n"
         "[return]\n"},
        {"bg.png", MakePng(8, 6)},
        {"se.wav", MakeWave()},
        {"bgm.wav", MakeWave()},
    };
}

}  // namespace quenlow::fuzz
