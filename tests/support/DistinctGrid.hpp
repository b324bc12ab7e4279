#pragma once
// A small Cartesian model with a different value in every slot, for tests that
// must fail when an index is swapped, a term dropped or a column misread:
// 3 x 2 x 2 cells, each with its own DX > DY > DZ (no cell is square in any
// pair of directions and no two neighbours share a size), anisotropic
// permeability PERMX > PERMY > PERMZ with ratios that change from cell to
// cell, a porosity per cell, cell-centre depths that follow the layer
// thicknesses, and three wells perforated along X, Y and Z with their own
// diameters and skins.
//
// The known answers below are written out from the textbook formulas,
// independently of the program's code: the two-point transmissibility as the
// harmonic sum of the two half-cell resistances over the mean face, and
// Peaceman's well index for an anisotropic cell.
#include <array>
#include <cmath>
#include <iomanip>
#include <numbers>
#include <sstream>
#include <string>

namespace kova::test::distinct {

constexpr int nx = 3, ny = 2, nz = 2, nb = nx * ny * nz;
using CellValues = std::array<double, nb>;

// Cell c = i + nx * (j + ny * k), 0-based.
constexpr CellValues DX = {100, 125, 80, 110, 135, 90, 105, 130, 85, 115, 140, 95};
constexpr CellValues DY = {60, 72, 54, 66, 78, 50, 63, 75, 57, 69, 81, 48};
constexpr CellValues DZ = {8, 11, 9.5, 12, 7, 10.5, 6, 13, 8.5, 14, 7.5, 10};
constexpr CellValues PERMX = {210, 150, 320, 260, 180, 240, 170, 290, 200, 230, 310, 190};
constexpr CellValues PERMY = {95, 60, 140, 105, 75, 85, 65, 120, 70, 100, 130, 80};
constexpr CellValues PERMZ = {12, 27, 18, 33, 9, 21, 16, 25, 11, 30, 14, 23};
constexpr CellValues PORO = {0.21, 0.18, 0.25, 0.23, 0.16, 0.27, 0.19, 0.24, 0.22, 0.17, 0.26, 0.20};
constexpr double kTop = 2000.0;

// Metric Darcy factor of transmissibilities and well indices.
constexpr double kDarcyFactor = 0.00852671467191601;

constexpr int cell(int i, int j, int k) { return i + nx * (j + ny * k); }

// Depth of the cell centre: the top plus the layers above plus half the cell.
constexpr double depth(int c) {
  double d = kTop + 0.5 * DZ[c];
  for (int above = c - nx * ny; above >= 0; above -= nx * ny) d += DZ[above];
  return d;
}

// Mean cross-section of the face between neighbours a and b (b after a along
// x, y or z): the product of the means of the two cross sizes.
inline double faceArea(int a, int b) {
  if (b - a == 1) return 0.5 * (DY[a] + DY[b]) * 0.5 * (DZ[a] + DZ[b]);
  if (b - a == nx) return 0.5 * (DX[a] + DX[b]) * 0.5 * (DZ[a] + DZ[b]);
  return 0.5 * (DX[a] + DX[b]) * 0.5 * (DY[a] + DY[b]);
}

// Distance between the centres of neighbours a and b.
inline double centreDistance(int a, int b) {
  if (b - a == 1) return 0.5 * DX[a] + 0.5 * DX[b];
  if (b - a == nx) return 0.5 * DY[a] + 0.5 * DY[b];
  return 0.5 * DZ[a] + 0.5 * DZ[b];
}

// C A / (Ra + Rb), each half resistance with its own cell's length,
// permeability along the connection and multiplier.
inline double transmissibility(int a, int b, double multA = 1.0, double multB = 1.0) {
  double resistance;
  if (b - a == 1)
    resistance = DX[a] / (2.0 * PERMX[a] * multA) + DX[b] / (2.0 * PERMX[b] * multB);
  else if (b - a == nx)
    resistance = DY[a] / (2.0 * PERMY[a] * multA) + DY[b] / (2.0 * PERMY[b] * multB);
  else
    resistance = DZ[a] / (2.0 * PERMZ[a] * multA) + DZ[b] / (2.0 * PERMZ[b] * multB);
  return kDarcyFactor * faceArea(a, b) / resistance;
}

// Peaceman's index of a perforation along direction 0 (X), 1 (Y) or 2 (Z):
// the cell's length L along the well, the sizes d1, d2 and permeabilities k1,
// k2 across it,
//   r0 = 0.28 sqrt(sqrt(k2/k1) d1^2 + sqrt(k1/k2) d2^2) / ((k2/k1)^1/4 + (k1/k2)^1/4),
//   WI = 2 pi C sqrt(k1 k2) L / (ln(r0 / rw) + skin), rw = diameter / 2.
inline double wellIndex(int c, int direction, double diameter, double skin) {
  double length, d1, d2, k1, k2;
  if (direction == 0) {
    length = DX[c], d1 = DY[c], k1 = PERMY[c], d2 = DZ[c], k2 = PERMZ[c];
  } else if (direction == 1) {
    length = DY[c], d1 = DX[c], k1 = PERMX[c], d2 = DZ[c], k2 = PERMZ[c];
  } else {
    length = DZ[c], d1 = DX[c], k1 = PERMX[c], d2 = DY[c], k2 = PERMY[c];
  }
  const double r0 = 0.28 * std::sqrt(std::sqrt(k2 / k1) * d1 * d1 + std::sqrt(k1 / k2) * d2 * d2) /
                    (std::pow(k2 / k1, 0.25) + std::pow(k1 / k2, 0.25));
  return 2.0 * std::numbers::pi * kDarcyFactor * std::sqrt(k1 * k2) * length /
         (std::log(r0 / (0.5 * diameter)) + skin);
}

// One perforation of the wells below; i, j, k are 1-based as in the deck.
struct Perforation {
  const char* well;
  int i, j, k;
  int direction;
  const char* directionWord;
  double diameter, skin;
  int cellIndex() const { return cell(i - 1, j - 1, k - 1); }
  double knownWellIndex() const { return wellIndex(cellIndex(), direction, diameter, skin); }
};

constexpr std::array<Perforation, 3> kPerforations = {{
    {"PX", 2, 1, 1, 0, "X", 0.2, 0.5},
    {"PY", 1, 2, 2, 1, "Y", 0.25, 0.25},
    {"PZ", 3, 2, 1, 2, "Z", 0.3048, 1.5},
}};

inline std::string valuesLine(const CellValues& v) {
  std::ostringstream out;
  out << std::setprecision(15);
  for (double x : v) out << x << ' ';
  out << "/\n";
  return out.str();
}

// Grid keywords of the model: DIMENS, the sizes, permeabilities, porosity and
// depths.
inline std::string gridDeck() {
  CellValues depths{};
  for (int c = 0; c < nb; ++c) depths[static_cast<std::size_t>(c)] = depth(c);
  return "DIMENS\n" + std::to_string(nx) + " " + std::to_string(ny) + " " + std::to_string(nz) + " /\n" +
         "DX\n" + valuesLine(DX) + "DY\n" + valuesLine(DY) + "DZ\n" + valuesLine(DZ) + "PERMX\n" +
         valuesLine(PERMX) + "PERMY\n" + valuesLine(PERMY) + "PERMZ\n" + valuesLine(PERMZ) + "PORO\n" +
         valuesLine(PORO) + "DEPTH\n" + valuesLine(depths);
}

// A COMPDAT row for perforation p of well name (open, its diameter, skin and
// direction; the index computed).
inline std::string compdatRow(const Perforation& p, const std::string& name) {
  std::ostringstream out;
  out << std::setprecision(15) << name << ' ' << p.i << ' ' << p.j << ' ' << p.k << ' ' << p.k << " OPEN * * "
      << p.diameter << " * " << p.skin << " * " << p.directionWord << " /\n";
  return out.str();
}

// WELSPECS and COMPDAT of the three wells, one perforation each.
inline std::string wellDeck() {
  std::string text = "WELSPECS\n";
  for (const Perforation& p : kPerforations)
    text += std::string(p.well) + " G " + std::to_string(p.i) + " " + std::to_string(p.j) + " * /\n";
  text += "/\nCOMPDAT\n";
  for (const Perforation& p : kPerforations) text += compdatRow(p, p.well);
  return text + "/\n";
}

}  // namespace kova::test::distinct
