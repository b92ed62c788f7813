#include "foundation/param_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "foundation/serializer.h"

using namespace quenlow;

namespace {

using StdMap = std::map<std::string, std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Listed(const CParamMap& map) { return Pairs(map.begin(), map.end()); }
Pairs Listed(const StdMap& map) { return Pairs(map.begin(), map.end()); }

// Keys that order differently as bytes than as signed chars, an empty key,
// prefixes of each other and a key longer than a short string holds.
const std::vector<std::string> kKeys = {
    "", "a", "ab", "b", "\x0bindex", "\x83\x5C", "\xE3\x81\x82", "left", "top", "a-very-long-parameter-name", "Z",
};

}  // namespace

TEST(ParamMap, EveryInsertionPathAgreesWithAnOrderedMap) {
    // Random sequences of every operation callers use, the same on both maps;
    // after each step the pairs (in order) and each lookup agree.
    std::mt19937 random(28);
    for (int round = 0; round < 200; ++round) {
        CParamMap flat;
        StdMap model;
        for (int step = 0; step < 40; ++step) {
            const std::string& key = kKeys[random() % kKeys.size()];
            const std::string value = "v" + std::to_string(step) + (step % 3 == 0 ? std::string(20, 'x') : "");
            switch (random() % 9) {
            case 0: flat[key] = value, model[key] = value; break;
            case 1: flat[std::string(key)] = value, model[std::string(key)] = value; break;
            case 2: flat[key.c_str()] = value, model[key.c_str()] = value; break;
            case 3: {
                auto a = flat.emplace(key, value);
                auto b = model.emplace(key, value);
                EXPECT_EQ(a.second, b.second);
                EXPECT_EQ(a.first->first, b.first->first);
                EXPECT_EQ(a.first->second, b.first->second);
                break;
            }
            case 4: {
                auto a = flat.insert({key, value});
                auto b = model.insert({key, value});
                EXPECT_EQ(a.second, b.second);
                EXPECT_EQ(a.first->second, b.first->second);
                break;
            }
            case 5: {
                auto a = flat.insert_or_assign(key, value);
                auto b = model.insert_or_assign(key, value);
                EXPECT_EQ(a.second, b.second);
                EXPECT_EQ(a.first->second, value);
                break;
            }
            case 6: EXPECT_EQ(flat.erase(key), model.erase(key)); break;
            case 7: {
                // A hint right, wrong, or at either end.
                const int where = static_cast<int>(random() % 4);
                auto fh = where == 0 ? flat.lower_bound(key) : where == 1 ? flat.begin() : flat.end();
                auto mh = where == 0 ? model.lower_bound(key) : where == 1 ? model.begin() : model.end();
                if (where == 3 && !flat.empty()) fh = flat.begin() + static_cast<std::ptrdiff_t>(random() % flat.size());
                auto a = flat.emplace_hint(fh, key, value);
                auto b = model.emplace_hint(mh, key, value);
                EXPECT_EQ(a->first, b->first);
                EXPECT_EQ(a->second, b->second);
                break;
            }
            case 8:
                if (!flat.empty()) {
                    const std::size_t at = random() % flat.size();
                    auto next = flat.erase(flat.begin() + static_cast<std::ptrdiff_t>(at));
                    auto m = model.erase(std::next(model.begin(), static_cast<std::ptrdiff_t>(at)));
                    EXPECT_EQ(next == flat.end(), m == model.end());
                    if (m != model.end()) {
                        EXPECT_EQ(next->first, m->first);
                    }
                }
                break;
            }
            ASSERT_EQ(Listed(flat), Listed(model)) << "round " << round << " step " << step;
        }
        for (const std::string& key : kKeys) {
            EXPECT_EQ(flat.count(key), model.count(key));
            EXPECT_EQ(flat.contains(key), model.count(key) == 1);
            const auto it = flat.find(key);
            ASSERT_EQ(it == flat.end(), model.find(key) == model.end());
            if (it != flat.end()) {
                EXPECT_EQ(flat.at(key), model.at(key));
            } else {
                EXPECT_THROW(flat.at(key), std::out_of_range);
            }
            EXPECT_EQ(flat.lower_bound(key) - flat.begin(), std::distance(model.begin(), model.lower_bound(key)));
        }
        EXPECT_EQ(flat.size(), model.size());
        EXPECT_EQ(flat.ToStdMap(), model);
        EXPECT_EQ(CParamMap(model), flat);
    }
}

TEST(ParamMap, ListsConversionsAndEquality) {
    // From a list a repeated key keeps its first value, as an ordered map does.
    const CParamMap listed = {{"top", "1"}, {"left", "2"}, {"top", "3"}, {"", "e"}};
    const StdMap model = {{"top", "1"}, {"left", "2"}, {"top", "3"}, {"", "e"}};
    EXPECT_EQ(Listed(listed), Listed(model));
    CParamMap assigned = {{"x", "y"}};
    assigned = {{"b", "1"}, {"a", "2"}, {"b", "9"}};
    EXPECT_EQ(Listed(assigned), (Pairs{{"a", "2"}, {"b", "1"}}));
    StdMap moved = model;
    const CParamMap fromMoved(std::move(moved));
    EXPECT_EQ(fromMoved, listed);

    // Equality is of the pairs: same keys and values, nothing else.
    CParamMap a = {{"k", "v"}};
    CParamMap b;
    EXPECT_NE(a, b);
    b["k"] = "w";
    EXPECT_NE(a, b);
    b["k"] = "v";
    EXPECT_EQ(a, b);
    b.reserve(16);
    EXPECT_EQ(a, b);
    b.erase("k");
    EXPECT_TRUE(b.empty());
    b.clear();
    EXPECT_EQ(b, CParamMap());

    // Lookups never insert.
    const std::size_t before = a.size();
    EXPECT_EQ(a.find("absent"), a.end());
    EXPECT_EQ(a.count("absent"), 0u);
    EXPECT_EQ(a.size(), before);
}

TEST(ParamMap, ArchivesAsAnOrderedMapOfTheSamePairs) {
    // The bytes written are those of an ordered map of the same pairs, and
    // reading them gives what an ordered map reads, whole or cut anywhere.
    StdMap model = {{"id", "bg"}, {"file", "\x83\x5C.png"}, {"", ""}, {"\x0bindex", "7"}, {"zz", std::string(40, 'q')}};
    const CParamMap flat(model);
    CSerializer a, b;
    a.WriteStringMap(model, 5);
    b.WriteParamMap(flat, 5);
    const auto bytesA = a.Finish();
    const auto bytesB = b.Finish();
    ASSERT_EQ(bytesA->GetSize(), bytesB->GetSize());
    EXPECT_EQ(std::memcmp(bytesA->GetData(), bytesB->GetData(), bytesA->GetSize()), 0);

    // Read from bytes whose keys repeat and come out of order, whole and cut
    // at every byte: the pairs and the position after agree.
    std::string whole;
    const auto put = [&whole](std::uint32_t v) { whole.append(reinterpret_cast<const char*>(&v), 4); };
    put(0);  // no root fields
    const Pairs written = {{"b", "1"}, {"a", "2"}, {"b", "3"}, {"", "x"}, {"c", ""}, {"a", std::string(30, 'L')}};
    put(static_cast<std::uint32_t>(written.size()));
    for (const auto& [k, v] : written) {
        put(static_cast<std::uint32_t>(k.size()));
        whole += k;
        put(static_cast<std::uint32_t>(v.size()));
        whole += v;
    }
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        auto blob = std::make_shared<CMemory>(static_cast<std::uint32_t>(cut));
        if (cut > 0) std::memcpy(blob->GetData(), whole.data(), cut);
        CSerializer rm, rf;
        rm.Begin(1, blob);
        rf.Begin(1, blob);
        StdMap m = {{"stale", "1"}};
        CParamMap f = {{"stale", "1"}};
        rm.ReadStringMap(m, 0);
        rf.ReadParamMap(f, 0);
        EXPECT_EQ(Listed(f), Listed(m)) << cut;
        EXPECT_EQ(rf.Remaining(), rm.Remaining()) << cut;
    }
}

TEST(ParamMap, UnorderedPairsKeepTheFirstOrTheLastOfAKey) {
    // Any order, repeated keys, below and above the sizes sorted in place; the
    // result is what inserting (first stays) or assigning (last stays) each
    // pair in turn gives.
    std::mt19937 random(7);
    for (std::size_t n : {0u, 1u, 2u, 5u, 16u, 17u, 40u, 300u}) {
        for (int round = 0; round < 20; ++round) {
            Pairs pairs;
            for (std::size_t i = 0; i < n; ++i) {
                std::string key = round % 2 ? kKeys[random() % kKeys.size()] : "k" + std::to_string(random() % (n + 1));
                pairs.emplace_back(std::move(key), "v" + std::to_string(i) + std::string(i % 4 == 0 ? 20 : 0, 'x'));
            }
            StdMap first, last;
            for (const auto& [k, v] : pairs) {
                first.emplace(k, v);
                last[k] = v;
            }
            Pairs copy = pairs;
            CParamMap a = {{"stale", "1"}};
            a.AssignUnordered(copy.begin(), copy.end(), true);
            EXPECT_EQ(Listed(a), Listed(first)) << n;
            CParamMap b;
            std::vector<CParamMap::value_type> moved(pairs.begin(), pairs.end());
            b.AssignUnordered(std::move(moved), false);
            EXPECT_EQ(Listed(b), Listed(last)) << n;
        }
    }
}

TEST(ParamMap, CopiesMovesAndSwapsKeepThePairsAtEverySize) {
    // Empty, one pair and more, on either side; values short and long (a long
    // string lives on the heap of its own).
    const auto make = [](std::size_t n, const std::string& tag) {
        StdMap model;
        for (std::size_t i = 0; i < n; ++i)
            model["k" + std::to_string(n - i)] = tag + std::to_string(i) + std::string(i % 2 ? 30 : 0, 'x');
        return model;
    };
    for (std::size_t na : {0u, 1u, 2u, 3u, 9u}) {
        for (std::size_t nb : {0u, 1u, 2u, 3u, 9u}) {
            const StdMap ma = make(na, "a"), mb = make(nb, "b");
            const std::string where = std::to_string(na) + "," + std::to_string(nb);

            CParamMap a(ma), b(mb);
            a = b;  // copy over
            EXPECT_EQ(Listed(a), Listed(mb)) << where;
            EXPECT_EQ(Listed(b), Listed(mb)) << where;

            CParamMap c(ma), d(mb);
            c = std::move(d);  // move over
            EXPECT_EQ(Listed(c), Listed(mb)) << where;
            EXPECT_TRUE(d.empty()) << where;
            d["again"] = "yes";  // a map moved from takes pairs again
            d["more"] = "too";
            EXPECT_EQ(Listed(d), (Pairs{{"again", "yes"}, {"more", "too"}})) << where;

            CParamMap e(ma), f(mb);
            e.swap(f);
            EXPECT_EQ(Listed(e), Listed(mb)) << where;
            EXPECT_EQ(Listed(f), Listed(ma)) << where;

            CParamMap g(ma);
            const CParamMap copied(g);
            CParamMap moved(std::move(g));
            EXPECT_EQ(Listed(copied), Listed(ma)) << where;
            EXPECT_EQ(Listed(moved), Listed(ma)) << where;
            EXPECT_TRUE(g.empty()) << where;
            EXPECT_EQ(g, CParamMap()) << where;

            // Copying a map onto itself changes nothing.
            CParamMap& same = moved;
            moved = same;
            EXPECT_EQ(Listed(moved), Listed(ma)) << where;
        }
    }
}

TEST(ParamMap, GrowingShrinkingCopyingAndMovingAgreesWithAnOrderedMap) {
    // Few keys, so the map keeps crossing between empty, one pair and more;
    // it is copied, moved, swapped, reserved and cleared between the steps,
    // and pairs move out of it and back.
    const std::vector<std::string> keys = {"a", "b", "a-long-key-held-on-the-heap-of-its-own"};
    std::mt19937 random(128);
    for (int round = 0; round < 100; ++round) {
        CParamMap flat;
        StdMap model;
        for (int step = 0; step < 60; ++step) {
            const std::string& key = keys[random() % keys.size()];
            const std::string value = std::to_string(step) + std::string(step % 2 ? 24 : 0, 'v');
            switch (random() % 10) {
            case 0: flat[key] = value, model[key] = value; break;
            case 1: EXPECT_EQ(flat.emplace(key, value).second, model.emplace(key, value).second); break;
            case 2: EXPECT_EQ(flat.erase(key), model.erase(key)); break;
            case 3: flat.clear(), model.clear(); break;
            case 4: flat.reserve(random() % 4); break;
            case 5: {
                CParamMap out(std::move(flat));
                flat = std::move(out);
                break;
            }
            case 6: {
                CParamMap other = {{"z", "1"}};
                other.swap(flat);
                flat.swap(other);
                EXPECT_EQ(Listed(other), (Pairs{{"z", "1"}}));
                break;
            }
            case 7: {
                const CParamMap copy = flat;
                flat = CParamMap();
                flat = copy;
                break;
            }
            case 8: {
                std::vector<CParamMap::value_type> pairs(flat.begin(), flat.end());
                pairs.emplace_back(key, value);
                model[key] = value;
                flat.AssignUnordered(std::move(pairs), false);
                break;
            }
            case 9:
                if (!flat.empty()) {
                    flat.erase(flat.begin());
                    model.erase(model.begin());
                }
                break;
            }
            ASSERT_EQ(Listed(flat), Listed(model)) << "round " << round << " step " << step;
            ASSERT_EQ(flat.size(), model.size());
        }
    }
}
