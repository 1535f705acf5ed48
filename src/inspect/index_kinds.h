#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kesp {

// Works out the kinds of the record groups of an index image, which records do not mark. The
// layout of each kind decides almost every record: a point record has a flag where the others
// have their geometry path "geo/<id>.kgeo"; a series record holds two flags and the counts of the
// records that follow it, where a model record holds its colour. Only a series with no
// components, no slices and both flags 0 reads exactly like a model coloured (0, 0, 0, 0): such a
// record is a series when `prefer_series(id)` says so (its copy directory exists), else a model;
// a finalised header's counts then settle any that disagree.
//
// Returns one letter per group in file order ('G', 'P', 'S'). Bytes that hold no such sequence
// of groups throw kesp::Error with the reason, e.g. "no record kind fits the bytes at offset 1568".
std::string infer_kinds(std::string_view bytes,
                        const std::function<bool(std::string_view id)>& prefer_series);

}  // namespace kesp
