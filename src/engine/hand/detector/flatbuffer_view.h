#pragma once
// A bounds-checked view of a FlatBuffers binary (the container of a TFLite model file): tables
// located through their vtables, scalars with their defaults, vectors, strings and nested
// tables. Every offset is checked against the buffer, so a truncated or corrupted file is
// reported as an error instead of being read out of bounds.
//
// Thread contract: a view only reads the bytes it was given; share it freely.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovu::engine::hand::flatbuffer {

class FormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Table;

// The bytes of one buffer; tables and vectors hold a reference to it.
class Bytes {
  public:
    explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}

    template <typename T>
    T read(std::size_t offset) const {
        require(offset, sizeof(T));
        T value;
        std::memcpy(&value, data_.data() + offset, sizeof(T));
        return value;
    }
    void require(std::size_t offset, std::size_t length) const {
        if (offset > data_.size() || length > data_.size() - offset) {
            throw FormatError("flatbuffer: an offset points outside the file");
        }
    }
    const std::uint8_t* at(std::size_t offset) const { return data_.data() + offset; }
    std::size_t size() const { return data_.size(); }
    // The root table the buffer starts with.
    Table root() const;

  private:
    std::span<const std::uint8_t> data_;
};

// A vector's element count and the position of its first element.
struct VectorRef {
    const Bytes* bytes = nullptr;
    std::size_t start = 0;
    std::uint32_t count = 0;

    std::size_t size() const { return count; }
    template <typename T>
    T scalar(std::size_t index) const {
        return bytes->read<T>(start + index * sizeof(T));
    }
    Table table(std::size_t index) const;
    // The raw bytes of a vector of scalars of `elementSize` bytes each.
    std::span<const std::uint8_t> raw(std::size_t elementSize) const {
        bytes->require(start, std::size_t{count} * elementSize);
        return {bytes->at(start), std::size_t{count} * elementSize};
    }
};

class Table {
  public:
    Table() = default;
    Table(const Bytes* bytes, std::size_t position) : bytes_(bytes), position_(position) {
        const auto vtable = static_cast<std::int64_t>(position) -
                            static_cast<std::int64_t>(bytes->read<std::int32_t>(position));
        if (vtable < 0) throw FormatError("flatbuffer: a vtable lies before the file");
        vtable_ = static_cast<std::size_t>(vtable);
        vtableSize_ = bytes->read<std::uint16_t>(vtable_);
        if (vtableSize_ < 4) throw FormatError("flatbuffer: a vtable is too short");
    }

    bool valid() const { return bytes_ != nullptr; }
    bool has(int field) const { return fieldPosition(field) != 0; }

    template <typename T>
    T scalar(int field, T fallback) const {
        const auto at = fieldPosition(field);
        return at == 0 ? fallback : bytes_->read<T>(at);
    }
    Table table(int field) const {
        const auto at = fieldPosition(field);
        if (at == 0) return {};
        return {bytes_, follow(at)};
    }
    VectorRef vector(int field) const {
        const auto at = fieldPosition(field);
        if (at == 0) return {bytes_, 0, 0};
        const auto start = follow(at);
        return {bytes_, start + 4, bytes_->read<std::uint32_t>(start)};
    }
    std::string_view string(int field) const {
        const auto v = vector(field);
        if (v.count == 0) return {};
        const auto raw = v.raw(1);
        return {reinterpret_cast<const char*>(raw.data()), raw.size()};
    }

  private:
    friend struct VectorRef;
    std::size_t fieldPosition(int field) const {
        if (bytes_ == nullptr) return 0;
        const auto entry = 4 + 2 * static_cast<std::size_t>(field);
        if (entry + 2 > vtableSize_) return 0;
        const auto offset = bytes_->read<std::uint16_t>(vtable_ + entry);
        return offset == 0 ? 0 : position_ + offset;
    }
    std::size_t follow(std::size_t at) const { return at + bytes_->read<std::uint32_t>(at); }

    const Bytes* bytes_ = nullptr;
    std::size_t position_ = 0;
    std::size_t vtable_ = 0;
    std::size_t vtableSize_ = 0;
};

inline Table Bytes::root() const {
    return {this, read<std::uint32_t>(0)};
}

inline Table VectorRef::table(std::size_t index) const {
    const auto at = start + index * 4;
    return {bytes, at + bytes->read<std::uint32_t>(at)};
}

}  // namespace tovu::engine::hand::flatbuffer
