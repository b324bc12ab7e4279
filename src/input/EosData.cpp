#include "input/EosData.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/Logger.hpp"
#include "input/ComponentLibrary.hpp"

namespace kova {
namespace {

// Every per-component double array, for sizing and swapping.
template <typename F>
void forEachComponentArray(EosData& e, F&& f) {
  for (std::vector<double>* v :
       {&e.tc, &e.pc, &e.acentric, &e.mw, &e.zc, &e.vc, &e.volumeShift, &e.shiftVolume,
        &e.enthA, &e.enthB, &e.enthC, &e.enthD, &e.enthE, &e.enthF, &e.hvr, &e.ev, &e.cpg1,
        &e.cpg2, &e.cpg3, &e.cpg4, &e.cpl1, &e.cpl2, &e.cpl3, &e.cpl4, &e.hvapr, &e.tb, &e.vo,
        &e.tm, &e.hform, &e.gform}) {
    f(*v);
  }
}

template <typename T>
void copyIfGiven(std::vector<T>& target, const std::vector<T>& source) {
  if (!source.empty()) target = source;
}

template <typename T>
void swapEntries(std::vector<T>& v, int i, int j) {
  if (v.empty()) return;
  using std::swap;
  swap(v.at(static_cast<std::size_t>(i)), v.at(static_cast<std::size_t>(j)));
}

}  // namespace

EosData::EosData() = default;

EosData::EosData(std::int32_t n) : nc(n) {
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  forEachComponentArray(*this, [count](std::vector<double>& v) { v.assign(count, 0.0); });
  bic.assign(count * count, 0.0);
  names.assign(count, std::string());
  compId.assign(count, 0);
  aI.resize(count);
  bI.resize(count);
  bCov.resize(count);
  aIJ.resize(count * count);
  mFactor.assign(count, 0.0);
  lbcFactor.assign(count, 0.0);
}

EosData::EosData(const EosData& other) { copyFrom_(other); }

EosData& EosData::operator=(const EosData& other) {
  if (this != &other) copyFrom_(other);
  return *this;
}

EosData::EosData(EosData&&) noexcept = default;
EosData& EosData::operator=(EosData&&) noexcept = default;
EosData::~EosData() = default;

void EosData::copyFrom_(const EosData& o) {
  nc = o.nc;
  type = o.type;
  tc = o.tc;
  pc = o.pc;
  acentric = o.acentric;
  bic = o.bic;
  mw = o.mw;
  zc = o.zc;
  vc = o.vc;
  volumeShift = o.volumeShift;
  shiftVolume = o.shiftVolume;
  names = o.names;
  enthA = o.enthA;
  enthB = o.enthB;
  enthC = o.enthC;
  enthD = o.enthD;
  enthE = o.enthE;
  enthF = o.enthF;
  hvr = o.hvr;
  ev = o.ev;
  cpg1 = o.cpg1;
  cpg2 = o.cpg2;
  cpg3 = o.cpg3;
  cpg4 = o.cpg4;
  cpl1 = o.cpl1;
  cpl2 = o.cpl2;
  cpl3 = o.cpl3;
  cpl4 = o.cpl4;
  hvapr = o.hvapr;
  tb = o.tb;
  vo = o.vo;
  tm = o.tm;
  hform = o.hform;
  gform = o.gform;
  compId = o.compId;
  steamTable = o.steamTable;
  lbcCoefficients = o.lbcCoefficients;
  alphaLbc = o.alphaLbc;
  delta1 = o.delta1;
  delta2 = o.delta2;
  omegaA = o.omegaA;
  omegaB = o.omegaB;
  aI = o.aI;
  bI = o.bI;
  aIJ = o.aIJ;
  bCov = o.bCov;
  mFactor = o.mFactor;
  lbcFactor = o.lbcFactor;
  recomputeDeltas_();
}

void EosData::recomputeDeltas_() {
  deltaProduct = -(delta1 * delta2);
  deltaSum = delta1 + delta2;
  deltaDiff = delta1 - delta2;
}

int EosData::loadComponentLibrary(const std::vector<std::string>& componentNames) {
  const auto& lib = componentLibrary();
  const std::size_t n = nc > 0 ? static_cast<std::size_t>(nc) : 0;
  // One remembered position per component (sized by nc, so any number of
  // components can be looked up).
  std::vector<int> position(n, -1);
  for (std::size_t i = 0; i < n && i < componentNames.size(); ++i) {
    position[i] = componentLibraryIndex(componentNames[i]);
  }
  auto put = [](std::vector<double>& v, std::size_t i, double x) {
    if (i < v.size()) v[i] = x;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (position[i] < 0) continue;
    const LibraryComponent& c = lib[static_cast<std::size_t>(position[i])];
    put(tc, i, c.tc);
    put(pc, i, c.pc);
    put(acentric, i, c.acentric);
    put(mw, i, c.mw);
    put(vc, i, c.vc);
    put(vo, i, c.vo);
    put(enthA, i, c.enthA);
    put(enthB, i, c.enthB);
    put(enthC, i, c.enthC * 0.001);
    put(enthD, i, c.enthD * 1e-6);
    put(enthE, i, c.enthE * 1e-10);
    put(enthF, i, c.enthF * 1e-14);
    put(hvr, i, c.hvr);
    put(ev, i, c.ev);
    put(cpg1, i, c.cpg1);
    put(cpg2, i, c.cpg2);
    put(cpg3, i, c.cpg3);
    put(cpg4, i, c.cpg4);
    put(cpl1, i, c.cpl1);
    put(cpl2, i, c.cpl2);
    put(cpl3, i, c.cpl3);
    put(cpl4, i, c.cpl4);
    put(hvapr, i, c.hvapr);
    put(tb, i, c.tb);
    put(tm, i, c.tm);
    put(hform, i, c.hform);
    put(gform, i, c.gform);
    if (i < compId.size()) compId[i] = c.compId;
  }
  for (std::size_t col = 0; col < steamTable.size(); ++col) {
    steamTable[col].resize(kSteamTableRows);
    for (std::size_t r = 0; r < kSteamTableRows; ++r) steamTable[col][r] = steamTableRow(r)[col];
  }
  lbcCoefficients = {0.1023, 0.023364, 0.058533, -0.040758, 0.0093324};
  alphaLbc = 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (position[i] < 0 || position[j] < 0) return -1;
      const std::size_t k = i * n + j;
      if (k < bic.size()) {
        bic[k] = libraryBic(static_cast<std::size_t>(position[i]),
                            static_cast<std::size_t>(position[j]));
      }
    }
  }
  return 0;
}

void EosData::update(const EosData& other) {
  if (other.type >= 0) type = other.type;
  copyIfGiven(bic, other.bic);
  copyIfGiven(tc, other.tc);
  copyIfGiven(pc, other.pc);
  copyIfGiven(acentric, other.acentric);
  copyIfGiven(mw, other.mw);
  copyIfGiven(vc, other.vc);
  copyIfGiven(volumeShift, other.volumeShift);
  copyIfGiven(names, other.names);
  for (auto [mine, theirs] :
       {std::pair{&enthA, &other.enthA}, {&enthB, &other.enthB}, {&enthC, &other.enthC},
        {&enthD, &other.enthD}, {&enthE, &other.enthE}, {&enthF, &other.enthF},
        {&hvr, &other.hvr}, {&ev, &other.ev}, {&cpg1, &other.cpg1}, {&cpg2, &other.cpg2},
        {&cpg3, &other.cpg3}, {&cpg4, &other.cpg4}, {&cpl1, &other.cpl1},
        {&cpl2, &other.cpl2}, {&cpl3, &other.cpl3}, {&cpl4, &other.cpl4},
        {&hvapr, &other.hvapr}, {&tb, &other.tb}, {&vo, &other.vo}, {&tm, &other.tm},
        {&hform, &other.hform}, {&gform, &other.gform}}) {
    copyIfGiven(*mine, *theirs);
  }
  for (std::size_t c = 0; c < steamTable.size(); ++c) copyIfGiven(steamTable[c], other.steamTable[c]);
  copyIfGiven(compId, other.compId);
  if (!other.zc.empty()) {
    zc = other.zc;
    // Critical volume from ZCRIT (replaces a VCRIT given with it). Only the
    // components that have tc and pc get a value.
    if (vc.size() < zc.size()) vc.resize(zc.size(), 0.0);
    for (std::size_t i = 0; i < zc.size(); ++i) {
      if (i < tc.size() && i < pc.size() && pc[i] != 0.0) {
        vc[i] = zc[i] * kGasConstant * tc[i] / pc[i];
      }
    }
  }
}

int EosData::setEosConstants() {
  const double sqrt2 = std::sqrt(2.0);
  int mKind = 0;  // 0 none, 1 SRK form, 2 PR form
  double d1 = 0.0, d2 = 0.0, oa = 0.0, ob = omegaB;
  switch (type) {
    case kRK:
      d1 = 0.0; d2 = 1.0; oa = 0.4274802; ob = 0.08664035;
      break;
    case kSRK:
    case kSRKPlus:
      d1 = 0.0; d2 = 1.0; oa = 0.4274802; ob = 0.08664035; mKind = 1;
      break;
    case kPR:
      d1 = 1.0 + sqrt2; d2 = 1.0 - sqrt2; oa = 0.4572355; ob = 0.07779607; mKind = 2;
      break;
    case kGHCRK:
      d1 = 0.0; d2 = 1.0; oa = 0.4274802;  // omegaB left as it is
      break;
    case kPRE:
      d1 = 1.0 + sqrt2; d2 = 1.0 - sqrt2; oa = 0.457235529; ob = 0.07796074; mKind = 2;
      break;
    default:
      return -1;
  }
  delta1 = d1;
  delta2 = d2;
  omegaA = oa;
  omegaB = ob;
  if (mKind != 0) {
    mFactor.resize(acentric.size(), 0.0);
    for (std::size_t i = 0; i < acentric.size(); ++i) {
      const double w = acentric[i];
      mFactor[i] = mKind == 1 ? 0.48 + 1.574 * w - 0.176 * w * w
                              : 0.37464 + 1.54226 * w - 0.26992 * w * w;
    }
  }
  recomputeDeltas_();
  const std::size_t n = std::min({tc.size(), mw.size(), pc.size()});
  lbcFactor.resize(std::max(lbcFactor.size(), n), 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    lbcFactor[i] = std::pow(tc[i], 1.0 / 6.0) * std::pow(mw[i], -0.5) * std::pow(pc[i], -2.0 / 3.0);
  }
  return 0;
}

void EosData::swapComponents(int i, int j) {
  if (i == j) return;
  forEachComponentArray(*this, [i, j](std::vector<double>& v) { swapEntries(v, i, j); });
  swapEntries(names, i, j);
  swapEntries(compId, i, j);
  const std::size_t n = nc > 0 ? static_cast<std::size_t>(nc) : 0;
  if (bic.size() == n * n && !bic.empty()) {
    const std::size_t a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(j);
    for (std::size_t k = 0; k < n; ++k) std::swap(bic.at(a * n + k), bic.at(b * n + k));
    for (std::size_t k = 0; k < n; ++k) std::swap(bic.at(k * n + a), bic.at(k * n + b));
  }
}

void EosData::print() const {
  auto& ch = Logger::instance().channel(2);
  ch << "EOS nc = " << nc << "\n";
  ch << "EOS type = " << type << "\n";
}

}  // namespace kova
