/*
 * Tests how the matrix value types keep their elements. Matrix and Array2 hold one contiguous,
 * zeroed, row-major block; a non-positive size gives an empty matrix with no block, and copies,
 * assignment and moves each have rules about reusing the block. The fixed-size types and
 * Quaternion are checked to be tight arrays with no padding or virtual table. SymmetricMatrix
 * stores only the lower triangle in packed form.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "math/FixedMatrix.h"
#include "math/Matrix.h"
#include "math/SymmetricMatrix.h"

namespace kelpa {
namespace {

// ASSERT_EQ leaves only this helper on the first nonzero element, and the calling test then goes
// on.
void expectAllZero(const Matrix& m) {
    for (int i = 0; i < m.rows(); ++i)
        for (int j = 0; j < m.columns(); ++j) ASSERT_EQ(m(i, j), 0.0) << i << "," << j;
}

// Element (i, j) is 10 i + j + 1, so for example (1, 2) holds 13 and (1, 0) holds 11.
Matrix numbered(int rows, int columns) {
    Matrix m(rows, columns);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) m[i][j] = 10 * i + j + 1;
    return m;
}

TEST(MatrixStorage, TooFewRowsOrColumnsGiveAnEmptyMatrix) {
    // Every request with a zero or negative dimension, in either position, gives an empty matrix
    // with no allocation.
    const int requests[][2] = {{0, 5}, {5, 0}, {-1, 3}, {3, -1}, {0, 0}};
    for (const auto& r : requests) {
        Matrix m(r[0], r[1]);
        EXPECT_EQ(m.rows(), 0);
        EXPECT_EQ(m.columns(), 0);
        EXPECT_EQ(m.byteCount(), 0);
        EXPECT_EQ(m.data(), nullptr);
        EXPECT_TRUE(m.isEmpty());

        Matrix resized = numbered(2, 2);
        // Resizing a filled matrix to such a size also drops its storage.
        resized.resize(r[0], r[1]);
        EXPECT_TRUE(resized.isEmpty());
        EXPECT_EQ(resized.data(), nullptr);
    }
}

TEST(MatrixStorage, RowsAreContiguousAndStartZeroed) {
    Matrix m(3, 4);
    // 3 x 4 doubles of 8 bytes each is 96 bytes. Row i starts 4 i elements into the block.
    EXPECT_EQ(m.byteCount(), 96);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m[i], m.data() + 4 * i);
    expectAllZero(m);
    m(2, 3) = 7.0;
    // Element (2, 3) is at flat index 2 * 4 + 3 = 11.
    EXPECT_EQ(m.data()[11], 7.0);
}

TEST(MatrixStorage, ResizeKeepsTheAllocationOnlyForTheSameSize) {
    Matrix m = numbered(3, 4);
    const double* before = m.data();
    // Resizing to the same shape keeps the block, but it still clears the contents.
    m.resize(3, 4);
    EXPECT_EQ(m.data(), before);
    expectAllZero(m);

    // 4 x 3 has the same element count as 3 x 4, so the byte count stays 96, and the contents are
    // cleared again.
    m.resize(4, 3);
    EXPECT_EQ(m.rows(), 4);
    EXPECT_EQ(m.columns(), 3);
    EXPECT_EQ(m.byteCount(), 96);
    expectAllZero(m);
}

TEST(MatrixStorage, SetSizeKeepsContentAtTheSameSize) {
    Matrix m = numbered(2, 3);
    // Unlike resize, setSize at the same shape keeps the values. At a new shape the rows are laid
    // out again: row 2 of a 3 x 2 matrix starts at element 2 * 2 = 4.
    m.setSize(2, 3);
    EXPECT_EQ(m(1, 2), 13.0);
    m.setSize(3, 2);
    EXPECT_EQ(m.rows(), 3);
    EXPECT_EQ(m.columns(), 2);
    EXPECT_EQ(m[2], m.data() + 4);
}

TEST(MatrixStorage, CopiesAreDeepAndAssignmentReusesEqualSizes) {
    const Matrix source = numbered(2, 3);
    Matrix copy(source);
    copy(0, 0) = -1.0;
    EXPECT_EQ(source(0, 0), 1.0);

    Matrix target(2, 3);
    // Assigning between matrices of equal shape copies into the target's existing block.
    const double* allocation = target.data();
    target = source;
    EXPECT_EQ(target.data(), allocation);
    EXPECT_EQ(target(1, 2), 13.0);

    // A target of a different shape takes the source's shape and values.
    Matrix other(5, 5);
    other = source;
    EXPECT_EQ(other.rows(), 2);
    EXPECT_EQ(other.columns(), 3);
    EXPECT_EQ(other(1, 0), 11.0);

    Matrix& alias = other;
    // Assigning a matrix to itself through an alias must keep its contents.
    other = alias;
    EXPECT_EQ(other(1, 2), 13.0);

    other = Matrix();
    EXPECT_TRUE(other.isEmpty());
    EXPECT_EQ(other.data(), nullptr);
}

TEST(MatrixStorage, MovedFromMatrixIsEmpty) {
    Matrix source = numbered(2, 2);
    const double* allocation = source.data();
    // The move hands over the same block and leaves the source empty with no storage.
    Matrix taken(std::move(source));
    EXPECT_EQ(taken.data(), allocation);
    EXPECT_TRUE(source.isEmpty());
    EXPECT_EQ(source.data(), nullptr);
}

TEST(Array2Storage, OtherElementTypesKeepContiguousRows) {
    Array2<float> grid(3, 5);
    // 3 x 5 floats of 4 bytes each is 60 bytes.
    EXPECT_EQ(grid.byteCount(), 60);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(grid[i], grid.data() + 5 * i);
    grid(2, 4) = 1.5f;
    Array2<float> copy = grid;
    EXPECT_EQ(copy(2, 4), 1.5f);

    Array2<Vector3> points(2, 2);
    EXPECT_EQ(points.byteCount(), 2 * 2 * int(sizeof(Vector3)));
    // Elements of a class type such as Vector3 also start at zero.
    EXPECT_EQ(points(1, 1)[2], 0.0);
    points(1, 1) = Vector3{{1, 2, 3}};
    // Point (1, 1) of a 2 x 2 grid is flat element 1 * 2 + 1 = 3.
    EXPECT_EQ(points.data()[3][1], 2.0);
}

TEST(FixedTypes, AreTightRowMajorArrays) {
    // Compile-time checks that the fixed types are exactly their doubles, with no padding or
    // virtual table. Quaternion keeps w first and z fourth.
    static_assert(sizeof(Matrix3x4) == 12 * sizeof(double));
    static_assert(sizeof(Vector3) == 3 * sizeof(double));
    static_assert(sizeof(Quaternion) == 4 * sizeof(double));
    static_assert(std::is_trivially_copyable_v<Matrix4x4>);
    static_assert(!std::is_polymorphic_v<Matrix2x2>);
    static_assert(offsetof(Quaternion, w) == 0 && offsetof(Quaternion, z) == 3 * sizeof(double));

    Matrix3x4 a{};
    a(2, 1) = 1.0;
    // Row-major indexing: (2, 1) is 2 * 4 + 1 = 9 with four columns and 2 * 3 + 1 = 7 with three.
    EXPECT_EQ(a[9], 1.0);
    Matrix4x3 b{};
    b(2, 1) = 1.0;
    EXPECT_EQ(b[7], 1.0);
}

TEST(SymmetricMatrix, PackedLowerTriangleSharesMirrorElements) {
    SymmetricMatrix s(4);
    EXPECT_EQ(s.size(), 4);
    // The lower triangle is packed row by row, so (i, j) with i >= j sits at i (i + 1) / 2 + j,
    // here 3 * 4 / 2 + 1 = 7. Either order of the indices maps to the same slot.
    EXPECT_EQ(SymmetricMatrix::index(3, 1), 7u);
    EXPECT_EQ(SymmetricMatrix::index(1, 3), 7u);
    s(1, 3) = 2.5;
    EXPECT_EQ(s(3, 1), 2.5);
    EXPECT_EQ(s.packed()[7], 2.5);
    // Size 4 packs 4 * 5 / 2 = 10 values. (3, 3) sits at 6 + 3 = 9.
    EXPECT_EQ(s.packed()[9], 0.0);  // (3, 3), the last of ten
}

}  // namespace
}  // namespace kelpa
