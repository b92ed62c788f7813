/*
 * Gives the serializer one object with a field for each kind of value and container this code
 * writes and reads: signed, unsigned, float, bool, byte, string, nested objects, string maps and
 * hash maps, byte and int sets, a map of int sets and two deques. Serialize and Deserialize walk
 * the fields in the same order under the same ids, so an archive written by one reads back field
 * for field through the other. Leaf is the nested object that fills the two object fields and both
 * deques.
 */
#pragma once

// The object of the serializer target: every kind of value and container
// the archive holds, under fixed field ids. The seed writer writes its seeds
// with the same object.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "foundation/serializer.h"

namespace quenlow::fuzz {

struct Leaf : ISerializable {
    std::int32_t number = 0;
    std::string text;
    void Serialize(CSerializer& s) override {
        s.WriteInt(number, 1);
        s.WriteString(text, 2);
    }
    void Deserialize(CSerializer& s) override {
        s.ReadInt(number, 1);
        s.ReadString(text, 2);
    }
};

struct Everything : ISerializable {
    std::int32_t number = 0;
    std::uint32_t unsignedNumber = 0;
    float ratio = 0;
    bool flag = false;
    std::uint8_t byte = 0;
    std::string text;
    // Two Leaf fields, under ids 7 and 8, put two nested objects side by side in one archive.
    Leaf first, second;
    std::map<std::string, std::string> params;
    std::unordered_map<std::string, std::string> vars;
    std::set<std::uint8_t> bytes;
    std::set<std::int32_t> ints;
    std::map<std::int32_t, std::set<std::int32_t>> keys;
    std::deque<std::shared_ptr<Leaf>> scopes;
    std::deque<Leaf> blocks;
    std::int32_t trailing = 0;

    void Serialize(CSerializer& s) override {
        s.WriteInt(number, 1);
        s.WriteUInt(unsignedNumber, 2);
        s.WriteFloat(ratio, 3);
        s.WriteBool(flag, 4);
        s.WriteByte(byte, 5);
        s.WriteString(text, 6);
        s.WriteObject(first, 7);
        s.WriteObject(second, 8);
        // The field with id 0 sits between the objects and the containers at the same point in
        // both methods; the two call lists must stay in step for a round trip.
        s.WriteInt(trailing, 0);
        s.WriteStringMap(params, 9);
        s.WriteStringHashMap(vars, 10);
        s.WriteByteSet(bytes, 11);
        s.WriteIntSet(ints, 12);
        s.WriteKeyMap(keys, 13);
        s.WriteScopeDeque(scopes, 14);
        s.WriteBlockDeque(blocks, 15);
    }
    void Deserialize(CSerializer& s) override {
        s.ReadInt(number, 1);
        s.ReadUInt(unsignedNumber, 2);
        s.ReadFloat(ratio, 3);
        s.ReadBool(flag, 4);
        s.ReadByte(byte, 5);
        s.ReadString(text, 6);
        s.ReadObject(first, 7);
        s.ReadObject(second, 8);
        s.ReadInt(trailing, 0);
        s.ReadStringMap(params, 9);
        s.ReadStringHashMap(vars, 10);
        s.ReadByteSet(bytes, 11);
        s.ReadIntSet(ints, 12);
        s.ReadKeyMap(keys, 13);
        s.ReadScopeDeque(scopes, 14);
        s.ReadBlockDeque(blocks, 15);
    }
};

}  // namespace quenlow::fuzz
