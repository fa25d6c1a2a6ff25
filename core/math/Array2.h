#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace kelpa {

// Two-dimensional array reached through a row table: element (i, j) is a[i][j].
// The rows are one contiguous row-major block. For double the row table and the
// elements share one allocation (one malloc per matrix); other element types
// keep the table and the elements in two allocations.
template <class T>
class Array2 {
    static_assert(std::is_trivially_copyable_v<T>, "Array2 holds plain values only");

public:
    Array2() = default;
    Array2(int rows, int columns) { allocate(rows, columns); zero(); }
    Array2(const Array2& other) { copyFrom(other); }
    Array2(Array2&& other) noexcept { take(other); }
    virtual ~Array2() { release(); }

    Array2& operator=(const Array2& other) {
        if (this != &other) copyFrom(other);
        return *this;
    }
    Array2& operator=(Array2&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    int byteCount() const { return byteCount_; }
    bool isEmpty() const { return rows_ == 0; }

    T* operator[](int row) { return rowTable_[row]; }
    const T* operator[](int row) const { return rowTable_[row]; }
    T& operator()(int row, int column) { return rowTable_[row][column]; }
    const T& operator()(int row, int column) const { return rowTable_[row][column]; }

    // The contiguous element area (rows * columns elements), null when empty.
    T* data() { return rows_ ? rowTable_[0] : nullptr; }
    const T* data() const { return rows_ ? rowTable_[0] : nullptr; }

    // Gives the array the wanted size with every element zero; an array that
    // already has that size keeps its allocation.
    void resize(int rows, int columns) {
        setSize(rows, columns);
        zero();
    }

    // Gives the array the wanted size without clearing it; for results whose
    // every element is written next.
    void setSize(int rows, int columns) {
        if (rows == rows_ && columns == columns_) return;
        if ((rows < 1 || columns < 1) && rows_ == 0) return;
        release();
        allocate(rows, columns);
    }

    void setZero() { zero(); }

private:
    static constexpr bool kSingleBlock = std::is_same_v<T, double>;

    void allocate(int rows, int columns) {
        if (rows < 1 || columns < 1) return;
        const int64_t elements = int64_t(rows) * columns;
        const int64_t elementBytes = elements * int64_t(sizeof(T));
        const int64_t tableBytes = int64_t(rows) * int64_t(sizeof(T*));
        // Sizes are int32 by layout: refuse what does not fit rather than wrap.
        const int64_t limit = std::numeric_limits<int32_t>::max();
        if (elementBytes > limit || (kSingleBlock && elementBytes + tableBytes > limit))
            throw std::bad_alloc();
        T* elementArea = nullptr;
        if constexpr (kSingleBlock) {
            storage_ = std::malloc(size_t(tableBytes + elementBytes));
            if (!storage_) throw std::bad_alloc();
            rowTable_ = static_cast<T**>(storage_);
            elementArea = reinterpret_cast<T*>(static_cast<char*>(storage_) + tableBytes);
        } else {
            rowTable_ = static_cast<T**>(std::malloc(size_t(tableBytes)));
            storage_ = std::malloc(size_t(elementBytes));
            if (!rowTable_ || !storage_) {
                std::free(rowTable_);
                std::free(storage_);
                rowTable_ = nullptr;
                storage_ = nullptr;
                throw std::bad_alloc();
            }
            elementArea = static_cast<T*>(storage_);
        }
        for (int i = 0; i < rows; ++i) rowTable_[i] = elementArea + int64_t(i) * columns;
        rows_ = rows;
        columns_ = columns;
        byteCount_ = int32_t(elementBytes);
    }

    void release() {
        if constexpr (!kSingleBlock) std::free(rowTable_);
        std::free(storage_);
        rowTable_ = nullptr;
        storage_ = nullptr;
        byteCount_ = rows_ = columns_ = 0;
    }

    void zero() {
        if (rows_) std::memset(static_cast<void*>(data()), 0, size_t(byteCount_));
    }

    void copyFrom(const Array2& other) {
        if (other.rows_ != rows_ || other.columns_ != columns_) {
            release();
            allocate(other.rows_, other.columns_);
        }
        if (rows_) std::memcpy(static_cast<void*>(data()), other.data(), size_t(byteCount_));
    }

    void take(Array2& other) noexcept {
        rowTable_ = std::exchange(other.rowTable_, nullptr);
        storage_ = std::exchange(other.storage_, nullptr);
        byteCount_ = std::exchange(other.byteCount_, 0);
        rows_ = std::exchange(other.rows_, 0);
        columns_ = std::exchange(other.columns_, 0);
    }

    T** rowTable_ = nullptr;
    void* storage_ = nullptr;
    int32_t byteCount_ = 0;
    int32_t rows_ = 0;
    int32_t columns_ = 0;
};

}  // namespace kelpa
