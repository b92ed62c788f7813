#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenlow {

// The parameters of a tag: string keys to string values, in key order, each
// key once. Kept as one sorted array of pairs, so that a block with a few
// parameters costs one allocation rather than one per parameter. Offers the
// part of an ordered map's interface that callers use, with the same
// results: lookups never insert, operator[] and insert_or_assign replace a
// value, emplace and insert keep the one already there, iteration runs in key
// order (byte order, as std::string compares).
//
// Unlike a node-based map, inserting or erasing moves the pairs after the
// place: iterators and references to pairs are not kept across an insertion
// or an erasure.
class CParamMap {
public:
    using key_type = std::string;
    using mapped_type = std::string;
    using value_type = std::pair<std::string, std::string>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = value_type&;
    using const_reference = const value_type&;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;
    using StdMap = std::map<std::string, std::string>;

    CParamMap() = default;
    // Repeated keys: the first stays, as a map built from such a list keeps it.
    CParamMap(std::initializer_list<std::pair<const std::string, std::string>> pairs) { Assign(pairs); }
    // From an ordered map (already sorted, keys unique).
    CParamMap(const StdMap& map) : items_(map.begin(), map.end()) {}
    CParamMap(StdMap&& map) {
        items_.reserve(map.size());
        for (auto& [key, value] : map) items_.emplace_back(key, std::move(value));
        map.clear();
    }
    CParamMap(const CParamMap&) = default;
    CParamMap(CParamMap&&) noexcept = default;
    CParamMap& operator=(const CParamMap&) = default;
    CParamMap& operator=(CParamMap&&) noexcept = default;
    CParamMap& operator=(std::initializer_list<std::pair<const std::string, std::string>> pairs) {
        Assign(pairs);
        return *this;
    }

    // The same pairs as an ordered map, for interfaces that take one.
    StdMap ToStdMap() const { return StdMap(items_.begin(), items_.end()); }

    iterator begin() noexcept { return items_.begin(); }
    iterator end() noexcept { return items_.end(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    const_iterator cbegin() const noexcept { return items_.begin(); }
    const_iterator cend() const noexcept { return items_.end(); }

    bool empty() const noexcept { return items_.empty(); }
    size_type size() const noexcept { return items_.size(); }
    void clear() noexcept { items_.clear(); }
    void reserve(size_type count) { items_.reserve(count); }
    void swap(CParamMap& other) noexcept { items_.swap(other.items_); }

    // The first pair whose key is not less than key.
    iterator lower_bound(std::string_view key) { return begin() + LowerIndex(key); }
    const_iterator lower_bound(std::string_view key) const { return begin() + LowerIndex(key); }
    iterator find(std::string_view key) {
        const std::size_t i = LowerIndex(key);
        return i < items_.size() && items_[i].first == key ? begin() + i : end();
    }
    const_iterator find(std::string_view key) const {
        const std::size_t i = LowerIndex(key);
        return i < items_.size() && items_[i].first == key ? begin() + i : end();
    }
    size_type count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
    bool contains(std::string_view key) const { return find(key) != end(); }

    std::string& at(std::string_view key) {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("CParamMap::at");
        return it->second;
    }
    const std::string& at(std::string_view key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("CParamMap::at");
        return it->second;
    }

    // The value of key, an empty one inserted when it is absent.
    std::string& operator[](std::string_view key) {
        const std::size_t i = LowerIndex(key);
        if (i < items_.size() && items_[i].first == key) return items_[i].second;
        return items_.emplace(begin() + i, std::string(key), std::string())->second;
    }
    std::string& operator[](const char* key) { return (*this)[std::string_view(key)]; }
    std::string& operator[](std::string&& key) {
        const std::size_t i = LowerIndex(key);
        if (i < items_.size() && items_[i].first == key) return items_[i].second;
        return items_.emplace(begin() + i, std::move(key), std::string())->second;
    }

    // Inserts when the key is absent; a present key keeps its value.
    template <class K, class V>
    std::pair<iterator, bool> emplace(K&& key, V&& value) {
        std::string k(std::forward<K>(key));
        const std::size_t i = LowerIndex(k);
        if (i < items_.size() && items_[i].first == k) return {begin() + i, false};
        return {items_.emplace(begin() + i, std::move(k), std::string(std::forward<V>(value))), true};
    }
    std::pair<iterator, bool> insert(const value_type& pair) { return emplace(pair.first, pair.second); }
    std::pair<iterator, bool> insert(value_type&& pair) { return emplace(std::move(pair.first), std::move(pair.second)); }
    // As emplace; the hint only spares the search when the key belongs there.
    template <class K, class V>
    iterator emplace_hint(const_iterator hint, K&& key, V&& value) {
        std::string k(std::forward<K>(key));
        const std::size_t at = static_cast<std::size_t>(hint - cbegin());
        if ((at == items_.size() || std::string_view(k) < std::string_view(items_[at].first)) &&
            (at == 0 || std::string_view(items_[at - 1].first) < std::string_view(k)))
            return items_.emplace(begin() + static_cast<difference_type>(at), std::move(k),
                                  std::string(std::forward<V>(value)));
        return emplace(std::move(k), std::forward<V>(value)).first;
    }
    // Inserts, or replaces the value of a present key.
    template <class K, class V>
    std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
        std::string k(std::forward<K>(key));
        const std::size_t i = LowerIndex(k);
        if (i < items_.size() && items_[i].first == k) {
            items_[i].second = std::forward<V>(value);
            return {begin() + i, false};
        }
        return {items_.emplace(begin() + i, std::move(k), std::string(std::forward<V>(value))), true};
    }

    // Replaces the contents with pairs given in any order, moved from the
    // range. Of pairs with one key, keepFirst keeps the first (as emplace or
    // insert of each in turn would), otherwise the last (as operator[]
    // assigning each in turn would). One allocation, n log n at worst.
    template <class It>
    void AssignUnordered(It first, It last, bool keepFirst) {
        items_.clear();
        items_.reserve(static_cast<size_type>(std::distance(first, last)));
        for (; first != last; ++first) items_.emplace_back(std::move(first->first), std::move(first->second));
        SortAndDeduplicate(keepFirst);
    }

    // As above, taking the array itself.
    void AssignUnordered(std::vector<value_type>&& pairs, bool keepFirst) {
        items_ = std::move(pairs);
        pairs.clear();
        SortAndDeduplicate(keepFirst);
    }

    // As above, taking the array's pairs by exchanging arrays: the array
    // given gets the pairs this map held (its room is kept for reuse).
    void SwapUnordered(std::vector<value_type>& pairs, bool keepFirst) {
        items_.swap(pairs);
        SortAndDeduplicate(keepFirst);
    }

    iterator erase(const_iterator position) { return items_.erase(position); }
    iterator erase(iterator position) { return items_.erase(position); }
    iterator erase(const_iterator first, const_iterator last) { return items_.erase(first, last); }
    size_type erase(std::string_view key) {
        auto it = find(key);
        if (it == end()) return 0;
        items_.erase(it);
        return 1;
    }
    size_type erase(const char* key) { return erase(std::string_view(key)); }
    size_type erase(const std::string& key) { return erase(std::string_view(key)); }

    friend bool operator==(const CParamMap& a, const CParamMap& b) { return a.items_ == b.items_; }

private:
    std::size_t LowerIndex(std::string_view key) const {
        // Blocks hold a handful of parameters: a straight scan beats halving.
        const std::size_t n = items_.size();
        if (n <= 8) {
            std::size_t i = 0;
            while (i < n && std::string_view(items_[i].first) < key) ++i;
            return i;
        }
        auto it = std::lower_bound(items_.begin(), items_.end(), key,
                                   [](const value_type& pair, std::string_view k) { return std::string_view(pair.first) < k; });
        return static_cast<std::size_t>(it - items_.begin());
    }
    void SortAndDeduplicate(bool keepFirst) {
        const std::size_t n = items_.size();
        bool sorted = true;
        for (std::size_t i = 1; i < n && sorted; ++i) sorted = Less(items_[i - 1], items_[i]);
        if (sorted) return;
        if (n <= 16) {
            // Insertion sort: stable, and no buffer of its own.
            for (std::size_t i = 1; i < n; ++i) {
                if (!Less(items_[i], items_[i - 1])) continue;
                value_type moving = std::move(items_[i]);
                std::size_t j = i;
                for (; j > 0 && Less(moving, items_[j - 1]); --j) items_[j] = std::move(items_[j - 1]);
                items_[j] = std::move(moving);
            }
        } else {
            std::stable_sort(items_.begin(), items_.end(), Less);
        }
        // Runs of one key keep their given order: keep the run's first or last.
        std::size_t out = 0;
        for (std::size_t i = 0; i < n;) {
            std::size_t end = i + 1;
            while (end < n && items_[end].first == items_[i].first) ++end;
            const std::size_t kept = keepFirst ? i : end - 1;
            if (kept != out) items_[out] = std::move(items_[kept]);
            ++out;
            i = end;
        }
        items_.erase(items_.begin() + static_cast<difference_type>(out), items_.end());
    }
    static bool Less(const value_type& a, const value_type& b) {
        return std::string_view(a.first) < std::string_view(b.first);
    }
    void Assign(std::initializer_list<std::pair<const std::string, std::string>> pairs) {
        items_.clear();
        items_.reserve(pairs.size());
        for (const auto& pair : pairs) emplace(pair.first, pair.second);
    }

    std::vector<value_type> items_;
};

}  // namespace quenlow
