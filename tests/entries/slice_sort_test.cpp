/*
 * Pins the order of components and slices by sorting short hand-written inputs and one large
 * random series. The helpers build slices from values, either as fixed-size records or as a packed
 * list, and name each slice after its input position, so the sorted names tell where each slice
 * came from. The large test stable-sorts records with its own comparison and uses them as the
 * reference for the packed list's sort. The qsort-style comparison functions are called directly
 * on pairs of records.
 */
#include "entries/slice_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<kesp::slice_info> slices_with_values(const std::vector<std::string>& values) {
  std::vector<kesp::slice_info> slices(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    kesp::set_fixed_text(slices[i].name, "s" + std::to_string(i));
    kesp::set_fixed_text(slices[i].value, values[i]);
  }
  return slices;
}

// Uses the same names as slices_with_values: "s" and the input position.
kesp::SliceList list_with_values(const std::vector<std::string>& values) {
  kesp::SliceList slices;
  for (std::size_t i = 0; i < values.size(); ++i)
    slices.add("s" + std::to_string(i), values[i]);
  return slices;
}

std::vector<std::string> names(const kesp::SliceList& slices) {
  std::vector<std::string> out;
  for (std::size_t s = 0; s < slices.size(); ++s)
    out.emplace_back(slices.name(s));
  return out;
}

// Bytes compare as unsigned: capitals come before small letters, "a" before the longer "alpha",
// and the lead byte 0xc3 after all ASCII. A signed comparison would put that last name first.
TEST(SliceSort, ComponentsInByteOrder) {
  std::vector<std::string> input = {"velocity", "Zeta", "alpha", "\xc3\xa9t\xc3\xa9", "Alpha", "a"};
  std::vector<kesp::variable_info> components(input.size());
  for (std::size_t i = 0; i < input.size(); ++i)
    kesp::set_fixed_text(components[i].name, input[i]);
  kesp::sort_components(components);
  std::vector<std::string> sorted;
  for (const kesp::variable_info& c : components)
    sorted.emplace_back(kesp::fixed_text_view(c.name));
  EXPECT_EQ(sorted, (std::vector<std::string>{"Alpha", "Zeta", "a", "alpha", "velocity",
                                              "\xc3\xa9t\xc3\xa9"}));
}

// Names rise with the input position in these short lists, so ordering ties by name and keeping
// input order give the same result here; the large test below tells them apart.
TEST(SliceSort, SlicesByNumberWithNotANumberLast) {
  struct Case {
    std::vector<std::string> values;
    std::vector<std::string> order;
  } cases[] = {
      {{"0.25", "0.1", "0.2"}, {"s1", "s2", "s0"}},
      {{"10", "9", "1e1", "-3"}, {"s3", "s1", "s0", "s2"}},  // 10 and 1e1 tie: input order kept
      {{"nan", "2", "NAN(x)", "-inf", "1"}, {"s3", "s4", "s1", "s0", "s2"}},
      {{"  2.5abc", "abc", "0x10", "3"}, {"s1", "s0", "s3", "s2"}},  // strtod prefixes; none is 0
      {{"1.00000001", "1", "0.99999999"}, {"s0", "s1", "s2"}},       // all equal as float
      {{}, {}},
  };
  for (const Case& c : cases) {
    kesp::SliceList slices = list_with_values(c.values);
    kesp::sort_slices(slices);
    EXPECT_EQ(names(slices), c.order);
  }
}

// A large random series (many ties, broken by name; names out of order too) comes out record for
// record as a stable sort of the records themselves does.
TEST(SliceSort, ManySlicesAsASortOfRecords) {
  // The fixed seed repeats the same input on each run with a given library. 5000 draws from 7000
  // possible values (700 whole parts times 10 tenths) give the ties.
  std::mt19937 random(7);
  std::vector<std::string> values;
  for (int i = 0; i < 5000; ++i)
    values.push_back(std::to_string(static_cast<int>(random() % 700)) + "." +
                     std::to_string(random() % 10));
  std::vector<kesp::slice_info> expected = slices_with_values(values);
  // Shuffling makes input order disagree with name order, so ties left in input order would be
  // noticed.
  std::shuffle(expected.begin(), expected.end(), random);
  kesp::SliceList slices;
  for (const kesp::slice_info& s : expected)
    slices.add(s.name, s.value);
  std::stable_sort(expected.begin(), expected.end(),
                   [](const kesp::slice_info& a, const kesp::slice_info& b) {
                     // Compared as float, not double, so values that differ only beyond float
                     // precision count as ties, like "1.00000001" and "1" above.
                     const float x = static_cast<float>(std::strtod(a.value, nullptr));
                     const float y = static_cast<float>(std::strtod(b.value, nullptr));
                     if (x != y) return x < y;
                     return std::string_view(a.name) < std::string_view(b.name);
                   });
  kesp::sort_slices(slices);
  ASSERT_EQ(slices.size(), expected.size());
  for (std::size_t i = 0; i < slices.size(); ++i) {
    kesp::slice_info made;
    slices.record(i, made);
    // Compares whole records, so the bytes after each text's end must match too, not just the
    // visible text.
    ASSERT_EQ(std::memcmp(&made, &expected[i], sizeof(kesp::slice_info)), 0) << "at " << i;
  }
}

TEST(SliceSort, ComparatorsFollowTheQsortConvention) {
  std::vector<kesp::slice_info> s = slices_with_values({"1", "2", "nan", "nan", "1.0"});
  EXPECT_LT(kesp::sort_slice_info_cmp(&s[0], &s[1]), 0);
  EXPECT_GT(kesp::sort_slice_info_cmp(&s[1], &s[0]), 0);
  // "1" and "1.0" give 0 although the names s0 and s4 differ: this function leaves names out, so
  // breaking ties is up to the sort.
  EXPECT_EQ(kesp::sort_slice_info_cmp(&s[0], &s[4]), 0);
  EXPECT_GT(kesp::sort_slice_info_cmp(&s[2], &s[1]), 0);
  EXPECT_LT(kesp::sort_slice_info_cmp(&s[1], &s[2]), 0);
  // Two not-a-number values must count as equal; otherwise the order would be inconsistent for a
  // sort.
  EXPECT_EQ(kesp::sort_slice_info_cmp(&s[2], &s[3]), 0);

  kesp::variable_info a{}, b{};
  kesp::set_fixed_text(a.name, "B");
  kesp::set_fixed_text(b.name, "a");
  EXPECT_LT(kesp::sort_variable_info_cmp(&a, &b), 0);
  EXPECT_EQ(kesp::sort_variable_info_cmp(&a, &a), 0);
}

}  // namespace
