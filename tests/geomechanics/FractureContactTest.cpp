// Fracture contact on its own: penalties, side pairing, contact rules,
// status history, apertures and fracture transmissibilities, AD contact
// terms against central differences and their plain-value twins.
#include "geomechanics/FractureContact.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/Logger.hpp"
#include "geomechanics/FractureTables.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/StandardElements.hpp"
#include "support/DeathTest.hpp"
#include "support/FDJacobianCheck.hpp"
#include "support/TinyMeshes.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using test::TinyMesh;

constexpr double kCohesion = 2.0e5;  // Pa
constexpr double kFriction = 0.6;

// Two hexahedra (spacings 1, 2, 3) cut at x = 1: one fractured face of area
// 6 between cells of volume 6, E = 1e4 bar, nu = 0.25 (mu = 4000 bar,
// lambda + 2 mu = 12000 bar). Table set 1: linear normal law (last normal
// jump 0), slip limit c + 0.6 Tn, apertures falling with the normal
// traction; set 2: a normal law that applies above a normal jump of 0 and
// two shear-curve levels.
GeomechanicsInput contactInput() {
  TinyMesh mesh;
  mesh.nx = 2;
  mesh.fractureAt = 1;
  GeomechanicsInput in = mesh.input();
  in.kind(44) = {15, 15};
  in.kind(45) = {-2, 0, kCohesion, 3e-4, 6e-4,                          //
                 -1, 1e6, kCohesion + kFriction * 1e6, 2e-4, 5e-4,      //
                 0, 2e6, kCohesion + kFriction * 2e6, 1e-4, -1e-4,      //
                 0, 0, 1e5, 1e-4, 2e-4,                                 //
                 1e-3, 4e5, 3e5, 2e-4, 3e-4,                            //
                 3e-3, 1.6e6, 9e5, 3e-4, 4e-4};
  in.kind(46) = {0, 13};  // set 1: no shear curves; set 2: levels 1e5 and 1e6
  in.kind(47) = {2, 1e5, 1e6, 0, 0, 0, 0, 0, 1e-3, 2e5, 0, 6e5, 0};
  // Connection 1: three terms on the fractured face's flow cell; connection
  // 2: two terms; connection 3: type 2.
  in.kind(6) = {1, 3, 1, 2.0, 0, 0, 1, 3.0, 0, 0, 1, 1, 4.0, 0, 0,  //
                2, 3, 1, 2.0, 0, 0, 1, 3.0, 0, 0, 0,                 //
                3, 2, 1, 0.5, 2, 0.5, 0, 0};
  return in;
}

class FractureContactTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
  GeomechanicalData model{contactInput(), 2, 3};
};
using FractureContactDeathTest = FractureContactTest;

TEST_F(FractureContactTest, PenaltiesOfTheThreeModelsAndTheirClamps) {
  ASSERT_EQ(model.fractures.size(), 1u);
  const double e = 4.0 * (6.0 * 4000.0 + 6.0 * 4000.0) / 12.0 / std::sqrt(6.0) * 1e5;
  const double series = 6.0 / (6.0 / 1.2e9 + 6.0 / 1.2e9);  // two half-cells in series
  struct Case {
    double model, multiplier, minimum, maximum, kn, kt;
  };
  const Case cases[] = {
      {0, 1, 1, 1e24, e, e / 10},
      {0, 3, 1, 1e24, 3 * e, 3 * e / 10},
      {1, 2, 1, 1e24, 2 * series, 2 * series / 10},
      {2, 1, 1, 1e24, e / 100, e / 100},
      {0, 1, 1, 1e8, 1e8, 1e7},        // both cut to the maximum
      {2, 1, 1, 1e6, 1e6, 1e5},        // equal before the clamps, tenths after
      {0, 1, 1e10, 1e24, 1e10, 1e9},   // raised to the minimum
      {0, 1e-20, 1, 1e24, 1, 0.1},     // tiny estimate: the default minimum
  };
  for (const Case& c : cases) {
    model.penaltyModel = c.model;
    model.penaltyMultiplier = c.multiplier;
    model.penaltyMinimum = c.minimum;
    model.penaltyMaximum = c.maximum;
    FractureContact contact(model);
    ASSERT_EQ(contact.pointCount(), 4);
    for (int p = 0; p < 4; ++p) {
      EXPECT_NEAR(contact.m_normalPenalty[p], c.kn, 1e-12 * c.kn) << c.model << " " << c.multiplier;
      EXPECT_NEAR(contact.m_tangentialPenalty[p], c.kt, 1e-12 * c.kt) << c.model << " " << c.multiplier;
    }
  }
}

TEST_F(FractureContactDeathTest, UnknownPenaltyModelStopsTheSetUp) {
  model.penaltyModel = 3;
  KOVA_EXPECT_EXIT(FractureContact contact(model), 255, "Incorrect contact formulation: PENALTY MODEL 3");
}

TEST_F(FractureContactTest, RefreshPerturbationAndEndStep) {
  model.fractures[0].fractureStatus = 1;
  FractureContact contact(model);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(contact.m_status[p], FractureContact::kSlip);
    EXPECT_EQ(contact.m_statusPrevious[p], FractureContact::kSlip);
    EXPECT_EQ(contact.m_slipState[p], 4);
    EXPECT_EQ(contact.m_frozenStatus[p], FractureContact::kFree);
  }
  // The perturbation is the same in every run.
  std::vector<double> first(3 * model.nodeCount, -1.0), second = first;
  contact.perturbInitialDisplacements([&](int n, int c, double v) { first[3 * n + c] = v; });
  FractureContact(model).perturbInitialDisplacements([&](int n, int c, double v) { second[3 * n + c] = v; });
  EXPECT_EQ(first, second);
  int touched = 0;
  for (int n : model.fractures[0].nodesA)
    for (int c = 0; c < 3; ++c) {
      EXPECT_GE(first[3 * n + c], 0.0);
      EXPECT_LT(first[3 * n + c], 1e-12);
      touched += first[3 * n + c] > 0.0;
    }
  EXPECT_GT(touched, 6);
  for (int n : model.fractures[0].nodesB) EXPECT_EQ(first[3 * n], -1.0);

  // End of step: statuses and tractions become the old ones, a point not in
  // stick has ended a step open or slipping, the slip increments add up.
  contact.m_status = {0, 1, 2, 0};
  contact.m_traction[5] = 7.0;
  contact.m_slipIncrement[4 + 2] = 0.25;
  contact.m_accumulatedSlip[4 + 2] = 1.0;
  contact.endStep();
  EXPECT_EQ(contact.m_slipState, (std::vector<int>{4, 3, 3, 4}));
  EXPECT_EQ(contact.m_statusPrevious, contact.m_status);
  EXPECT_EQ(contact.m_tractionOld[5], 7.0);
  EXPECT_EQ(contact.m_accumulatedSlip[4 + 2], 1.25);
  EXPECT_EQ(contact.m_slipIncrement, std::vector<double>(12, 0.0));  // counted once
  contact.m_status = {0, 0, 0, 0};
  contact.endStep();
  EXPECT_EQ(contact.m_slipState, (std::vector<int>{4, 3, 3, 4}));  // never back to 4
}

// Coincident sides pair every Gauss point with itself; a plus side moved
// along the face pairs each minus-side point with the plus-side position
// that meets it.
TEST_F(FractureContactTest, PairingFindsThePlusPointOverTheMinusPoint) {
  FractureContact contact(model);
  std::vector<double> u(3 * model.nodeCount, 0.0);
  contact.projectPoints(u);
  const GMFracture& rec = model.fractures[0];
  for (int j = 0; j < 4; ++j) {
    double xi[3];
    model.elements->gaussPoint(rec.kind, j, xi);
    EXPECT_NEAR(contact.m_projection[2 * j], xi[0], 1e-14);
    EXPECT_NEAR(contact.m_projection[2 * j + 1], xi[1], 1e-14);
  }
  for (int n : rec.nodesA) {
    u[3 * n + 1] = 0.3;
    u[3 * n + 2] = -0.2;
    u[3 * n] = 0.01;  // and slightly open
  }
  contact.projectPoints(u);
  for (int j = 0; j < 4; ++j) {
    double xiB[3] = {0, 0, 0}, xiP[3] = {contact.m_projection[2 * j], contact.m_projection[2 * j + 1], 0};
    model.elements->gaussPoint(rec.kind, j, xiB);
    double plus[3] = {0, 0, 0}, minus[3] = {0, 0, 0};
    for (std::size_t k = 0; k < rec.nodesA.size(); ++k) {
      const double a = model.elements->shapeValue(static_cast<int>(k), rec.kind, xiP);
      const double b = model.elements->shapeValue(static_cast<int>(k), rec.kind, xiB);
      for (int c = 0; c < 3; ++c) {
        plus[c] += a * (model.nodeCoordinates[rec.nodesA[k]][c] + u[3 * rec.nodesA[k] + c]);
        minus[c] += b * model.nodeCoordinates[rec.nodesB[k]][c];
      }
    }
    EXPECT_NEAR(plus[1], minus[1], 1e-10);
    EXPECT_NEAR(plus[2], minus[2], 1e-10);
    EXPECT_NEAR(plus[0] - minus[0], 0.01, 1e-12);
  }
}

TEST_F(FractureContactTest, StatusRules) {
  FractureContact contact(model);
  struct Case {
    const char* name;
    int fractureStatus, held;
    double tn, tt, tau;
    int expected;
  };
  const int free = FractureContact::kFree;
  const Case cases[] = {
      {"tension opens", 0, free, -1.0, 0.0, 5.0, 2},
      {"tension opens a forced slip", 1, free, -1e-9, 0.0, 5.0, 2},
      {"tension opens a forced stick", 2, free, -1.0, 9.0, 5.0, 2},
      {"tension opens a held stick", 0, 0, -1.0, 0.0, 5.0, 2},
      {"zero normal traction is closed", 0, free, 0.0, 0.0, 5.0, 0},
      {"forced slip below the limit", 1, free, 1.0, 1.0, 5.0, 1},
      {"forced stick above the limit", 2, free, 1.0, 9.0, 5.0, 0},
      {"held slip below the limit", 0, 1, 1.0, 1.0, 5.0, 1},
      {"held stick above the limit", 0, 0, 1.0, 9.0, 5.0, 0},
      {"held gap under compression", 0, 2, 1.0, 1.0, 5.0, 2},
      {"above the limit slips", 0, free, 1.0, 5.0 + 1e-9, 5.0, 1},
      {"at the limit sticks", 0, free, 1.0, 5.0, 5.0, 0},
      {"shear-curve fracture follows the limit", 3, free, 1.0, 6.0, 5.0, 1},
  };
  for (const Case& c : cases) {
    model.fractures[0].fractureStatus = c.fractureStatus;
    EXPECT_EQ(contact.contactStatus(0, 0, 0.0, c.tn, c.tt, c.tau, c.held), c.expected) << c.name;
  }
}

// One point under PENALTY MODEL 0 in the reference frame: stick, slip and
// gap with their tractions, slip increments and committed values.
TEST_F(FractureContactTest, TractionsOfStickSlipAndGap) {
  FractureContact contact(model);
  const double kn = contact.m_normalPenalty[1], kt = contact.m_tangentialPenalty[1];
  const double frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double zero[3] = {0, 0, 0};
  contact.m_tractionOld[4 + 1] = 50.0;  // tangential 1 of point 1 at the last step end
  contact.m_jumpOld[4 + 1] = 1e-5;
  struct Case {
    const char* name;
    double plus[3];
    int status;
  };
  const Case cases[] = {{"stick", {1e-3, 2e-5, -1e-5}, 0}, {"slip", {1e-3, 1e-2, -8e-3}, 1}, {"gap", {-1e-4, 4e-3, 0}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    double jump[3], t[3], b[3];
    const double dt = contact.evaluateContact<double>(0, 1, frame, c.plus, zero, zero, zero, status, jump, t, b, true);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(contact.m_status[1], c.status);
    EXPECT_DOUBLE_EQ(dt, std::hypot(c.plus[1], c.plus[2]));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(jump[k], c.plus[k]);
    const double tn = kn * c.plus[0];
    const double t1 = kt * (c.plus[1] - 1e-5) + 50.0, t2 = kt * c.plus[2];
    const double tau = kCohesion + kFriction * tn;
    if (c.status == 0) {
      EXPECT_NEAR(t[0], tn, 1e-9 * tn);
      EXPECT_NEAR(t[1], t1, 1e-9);
      EXPECT_NEAR(t[2], t2, 1e-9);
      EXPECT_EQ(contact.m_committedShearTraction[1], t[1]);
    } else if (c.status == 1) {
      const double trial = std::hypot(t1, t2);
      ASSERT_GT(trial, tau);
      EXPECT_NEAR(t[0], tn, 1e-9 * tn);
      EXPECT_NEAR(t[1], tau * c.plus[1] / dt, 1e-9 * tau);
      EXPECT_NEAR(t[2], tau * c.plus[2] / dt, 1e-9 * tau);
      EXPECT_NEAR(contact.m_slipIncrement[4 + 1], (trial - tau) / kt * c.plus[1] / dt, 1e-15);
      EXPECT_NEAR(contact.m_slipIncrement[8 + 1], (trial - tau) / kt * c.plus[2] / dt, 1e-15);
    } else {
      EXPECT_EQ(t[0], 0.0);
      EXPECT_EQ(t[1], 0.0);
      EXPECT_EQ(contact.m_committedShearTraction[1], 0.0);
      EXPECT_EQ(contact.m_committedShearTraction[4 + 1], 0.0);
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(b[k], 0.0);  // model 0: the bulk traction of two unloaded cells
      EXPECT_EQ(contact.m_traction[4 * k + 1], t[k]);
      EXPECT_EQ(contact.m_jump[4 * k + 1], c.plus[k]);
    }
  }
  EXPECT_EQ(contact.m_stickCount, 1);
  EXPECT_EQ(contact.m_slipCount, 1);
  EXPECT_EQ(contact.m_gapCount, 1);
  // A trial evaluation keeps traction and jump and records the normal change.
  int status = -1;
  double jump[3], t[3], b[3];
  const double plus[3] = {2e-3, 0, 0};
  contact.evaluateContact<double>(0, 1, frame, plus, zero, zero, zero, status, jump, t, b, false);
  EXPECT_EQ(contact.m_jump[1], -1e-4);
  EXPECT_NEAR(contact.m_normalTractionChange[1], 0.0 - kn * 2e-3, 1e-6);
  // Slip without a tangential jump: no tangential traction, no increment.
  model.fractures[0].fractureStatus = 1;
  contact.m_slipIncrement.assign(12, 0.0);
  const double still[3] = {1e-3, 0, 0};
  contact.m_tractionOld[4 + 1] = 0.0;
  contact.m_jumpOld[4 + 1] = 0.0;
  contact.evaluateContact<double>(0, 1, frame, still, zero, zero, zero, status, jump, t, b, true);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(t[1], 0.0);
  EXPECT_EQ(t[2], 0.0);
  EXPECT_EQ(contact.m_slipIncrement, std::vector<double>(12, 0.0));
}

// Models 1 and 2 build on the bulk traction and on the committed tractions.
TEST_F(FractureContactTest, TrialTractionsOfModelsOneAndTwo) {
  const double frame[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};  // normal along y
  const double plus[3] = {0.0, 1e-4, 0.0}, zero[3] = {0, 0, 0};
  const double cell0[3] = {0, -3e5, 1e4}, cell1[3] = {2e4, -1e5, 0};  // weights 1/2 each
  // Bulk B = -R (c0 + c1) / 2: (2e5, -5e3, -1e4).
  const double bulk[3] = {2e5, -5e3, -1e4};
  model.fractures[0].fractureStatus = 2;  // held in stick for the formulas
  for (double penaltyModel : {1.0, 2.0}) {
    model.penaltyModel = penaltyModel;
    FractureContact contact(model);
    const double kn = contact.m_normalPenalty[2], kt = contact.m_tangentialPenalty[2];
    contact.m_accumulatedSlip[4 + 2] = 2e-6;
    contact.m_committedNormalTraction[2] = 1e3;
    contact.m_committedShearTraction[2] = 40.0;
    contact.m_committedShearTraction[4 + 2] = -30.0;
    contact.m_tractionOld[8 + 2] = 5.0;
    contact.m_jumpOld[8 + 2] = 1e-7;
    int status = -1;
    double jump[3], t[3], b[3];
    contact.evaluateContact<double>(0, 2, frame, plus, zero, cell0, cell1, status, jump, t, b, false);
    EXPECT_EQ(status, 0);
    if (penaltyModel == 1.0) {
      EXPECT_NEAR(t[0], kn * 1e-4 + bulk[0], 1e-6);
      EXPECT_NEAR(t[1], bulk[1] + kt * (0.0 - 2e-6), 1e-6);
      EXPECT_NEAR(t[2], bulk[2], 1e-6);
    } else {
      EXPECT_NEAR(t[0], kn * 1e-4 + 1e3, 1e-6);
      EXPECT_NEAR(t[1], 40.0, 1e-9);
      EXPECT_NEAR(t[2], kt * (0.0 - 1e-7) + 5.0 - 30.0, 1e-9);
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(b[k], t[k]);
  }
}

TEST_F(FractureContactTest, HistoryHoldsOscillatingPointsOpen) {
  FractureContact contact(model);
  std::vector<int> previous(4, 1);
  int counter = 7;
  contact.m_status = {2, 2, 2, 2};
  contact.recordStatusHistory(0, previous, counter, 1);  // first iteration: history from the previous statuses
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(contact.m_statusHistory[0], (std::vector<double>{1, 1, 1, 1, 2}));
  counter = 100;  // not yet more than 100 sweeps: nothing held
  for (int i = 0; i < 4; ++i) contact.recordStatusHistory(0, previous, counter, 2);
  EXPECT_EQ(contact.m_frozenStatus[0], FractureContact::kFree);
  counter = 101;
  previous = {1, 2, 1, 1};  // point 1 was gap before: released at once
  contact.recordStatusHistory(0, previous, counter, 2);
  EXPECT_EQ(contact.m_frozenStatus[0], FractureContact::kGap);
  EXPECT_EQ(contact.m_frozenStatus[1], FractureContact::kFree);
  contact.recordStatusHistory(0, previous, counter, 1);  // a new step releases every hold
  EXPECT_EQ(contact.m_frozenStatus[0], FractureContact::kFree);
}

TEST_F(FractureContactTest, ApertureSlotsAndConnectionTransmissibility) {
  FractureContact contact(model);
  struct Case {
    int slipState, status;
    double aperture;
  };
  // At a normal traction of 5e5 slot 3 gives 2.5e-4, slot 4 5.5e-4.
  for (const Case& c : {Case{4, 0, 2.5e-4}, Case{4, 1, 5.5e-4}, Case{4, 2, 5.5e-4}, Case{3, 0, 5.5e-4}}) {
    contact.m_slipState[0] = c.slipState;
    contact.m_status[0] = c.status;
    contact.m_pointTractionAD[0] = ADScalar(5e5, 0);
    ADScalar a;
    contact.pointAperture(0, 0, a);
    EXPECT_NEAR(a.value(), c.aperture, 1e-18) << c.slipState << " " << c.status;
    EXPECT_NEAR(a.derivative(0), c.aperture == 2.5e-4 ? -1e-10 : -1e-10, 1e-22);
  }
  // A negative tabulated aperture is 0 without derivatives.
  contact.m_pointTractionAD[0] = ADScalar(1.95e6, 0);
  ADScalar a;
  contact.pointAperture(0, 0, a);
  EXPECT_EQ(a.value(), 0.0);
  EXPECT_TRUE(a.isConstant());

  // Every point stuck at tractions 2e5, 5e5, 1.2e6, 1.5e6: mean slot-3
  // aperture (2.8 + 2.5 + 1.8 + 1.5) e-4 / 4; T = 0.00852702 (a 2)(a 3) / (a 4).
  const double tractions[4] = {2e5, 5e5, 1.2e6, 1.5e6};
  for (int p = 0; p < 4; ++p) {
    contact.m_slipState[p] = 4;
    contact.m_status[p] = 0;
    contact.m_pointTractionAD[p] = ADScalar(tractions[p], 0);
  }
  const double mean = 8.6e-4 / 4.0;
  ADScalar t;
  ASSERT_TRUE(contact.connectionTransmissibility(0, t));
  EXPECT_NEAR(t.value(), 0.00852702 * (mean * 2.0) * (mean * 3.0) / (mean * 4.0), 1e-18);
  // d/dsigma of every point: each shifts the mean by -1e-10 / 4.
  EXPECT_NEAR(t.derivative(0), 0.00852702 * 1.5 * (-1e-10), 1e-20);
  EXPECT_FALSE(contact.connectionTransmissibility(1, t));  // two terms
  EXPECT_FALSE(contact.connectionTransmissibility(2, t));  // type 2
}

// Freezing by the relative change from iteration 6, always from 11; a
// connection first computed late in the step takes its value.
TEST_F(FractureContactTest, TransmissibilitiesFreezeOnlyWhenTheyHaveSettled) {
  FractureContact contact(model);
  auto setTraction = [&](double sigma) {
    for (int p = 0; p < 4; ++p) contact.m_pointTractionAD[p] = ADScalar(sigma, 0);
  };
  auto expected = [](double sigma) {
    const double a = 3e-4 - 1e-10 * sigma;
    return 0.00852702 * a * 1.5;
  };
  ADScalar t;
  setTraction(1e5);
  contact.updateTransmissibilities(0);
  ASSERT_TRUE(contact.fractureTransmissibility(0, t));
  EXPECT_NEAR(t.value(), expected(1e5), 1e-20);
  EXPECT_FALSE(t.isConstant());
  EXPECT_FALSE(contact.fractureTransmissibility(1, t));
  EXPECT_FALSE(contact.fractureTransmissibility(2, t));
  setTraction(1.0001e5);  // a tiny change before iteration 6 is taken
  contact.updateTransmissibilities(5);
  contact.fractureTransmissibility(0, t);
  EXPECT_NEAR(t.value(), expected(1.0001e5), 1e-20);
  setTraction(1.0002e5);  // iteration 6, change far below 0.1 %: frozen
  contact.updateTransmissibilities(6);
  contact.fractureTransmissibility(0, t);
  EXPECT_NEAR(t.value(), expected(1.0001e5), 1e-20);
  EXPECT_TRUE(t.isConstant());
  setTraction(1.5e6);  // a rise by far more than 0.1 %: followed
  contact.updateTransmissibilities(7);
  contact.fractureTransmissibility(0, t);
  EXPECT_NEAR(t.value(), expected(1.5e6), 1e-20);
  EXPECT_FALSE(t.isConstant());
  setTraction(2e5);
  contact.updateTransmissibilities(11);  // from 11 on: always the previous value
  contact.fractureTransmissibility(0, t);
  EXPECT_NEAR(t.value(), expected(1.5e6), 1e-20);
  EXPECT_TRUE(t.isConstant());

  // New step; the face maps to no flow cell until iteration 7.
  contact.m_flowCellFractureFace[0] = -999;
  contact.updateTransmissibilities(0);
  contact.m_flowCellFractureFace[0] = 0;
  setTraction(3e5);
  contact.updateTransmissibilities(7);
  contact.fractureTransmissibility(0, t);
  EXPECT_NEAR(t.value(), expected(3e5), 1e-20);
  EXPECT_FALSE(t.isConstant());
}

// The AD contact terms against central differences of the same evaluation
// on plain values, and the plain-value twin equal to the AD values, in each
// branch: stick, slip, slip along shear curves, the tabulated normal law and
// models 1 and 2.
TEST_F(FractureContactTest, ADContactTermsMatchCentralDifferencesAndTheirTwins) {
  struct Case {
    const char* name;
    double penaltyModel;
    int fractureStatus, table;
    std::vector<double> x;  // frame (9), u+ (3), u- (3), cell tractions (3 + 3)
    int status;
  };
  const double c = std::cos(0.3), s = std::sin(0.3);
  const std::vector<double> frame{1, 0, 0, 0, c, s, 0, -s, c};  // normal x, tangents turned about it
  auto with = [&](std::vector<double> rest) {
    std::vector<double> x = frame;
    x.insert(x.end(), rest.begin(), rest.end());
    return x;
  };
  const std::vector<double> cells{1e5, 2e4, 3e3, 9e4, 1e4, 2e3};
  auto point = [&](double normal, double t1, double t2) {
    std::vector<double> rest{0.2e-3 + normal, -1e-3 + t1, 1e-3 + t2, 2e-4, -1e-3, 1e-3};
    rest.insert(rest.end(), cells.begin(), cells.end());
    return with(rest);
  };
  const Case cases[] = {
      {"stick", 0, 0, 0, point(1e-3, 1e-5, -1e-5), 0},
      {"slip", 0, 0, 0, point(1e-3, 1.3e-2, -1e-2), 1},
      {"shear curves", 0, 3, 1, point(1.4e-3, 1.3e-2, -1e-2), 1},
      {"tabulated normal law", 0, 2, 1, point(1.4e-3, 1e-5, -1e-5), 0},
      {"model 1", 1, 2, 0, point(1e-3, 1e-5, -1e-5), 0},
      {"model 1 slip", 1, 1, 0, point(1e-3, 1.3e-2, -1e-2), 1},
      {"model 2 slip", 2, 1, 0, point(1e-3, 1.3e-2, -1e-2), 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    model.penaltyModel = tc.penaltyModel;
    model.penaltyMaximum = 1e9;  // penalties of a few 1e8 keep the points in their branch
    model.fractures[0].fractureStatus = tc.fractureStatus;
    model.fractures[0].contactTable = tc.table;
    FractureContact contact(model);
    contact.m_tractionOld[4 + 3] = 30.0;
    contact.m_jumpOld[8 + 3] = 2e-6;
    contact.m_accumulatedSlip[4 + 3] = 1e-6;
    contact.m_committedNormalTraction[3] = 2e3;
    contact.m_committedShearTraction[3] = 10.0;
    int status = -1;
    auto rows = [&](const std::vector<ADScalar>& x) {
      ADScalar jump[3], t[3], b[3];
      contact.evaluateContact<ADScalar>(0, 3, &x[0], &x[9], &x[12], &x[15], &x[18], status, jump, t, b, false);
      return std::vector<ADScalar>{t[0], t[1], t[2], b[0], b[1], b[2], jump[0], jump[1], jump[2]};
    };
    test::FDJacobianOptions options;
    options.relativeStep = 1e-7;
    options.stepFloor = 1e-3;
    options.relativeTolerance = 2e-5;
    options.absoluteTolerance = 1e-3;
    test::expectJacobianMatches(rows, tc.x, options);
    EXPECT_EQ(status, tc.status);
    // The plain-value twin.
    std::vector<ADScalar> seeded(tc.x.size());
    for (std::size_t i = 0; i < tc.x.size(); ++i) seeded[i] = ADScalar(tc.x[i], i);
    const std::vector<ADScalar> ad = rows(seeded);
    double jump[3], t[3], b[3];
    const double* x = tc.x.data();
    contact.evaluateContact<double>(0, 3, x, x + 9, x + 12, x + 15, x + 18, status, jump, t, b, false);
    const double values[9] = {t[0], t[1], t[2], b[0], b[1], b[2], jump[0], jump[1], jump[2]};
    for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(values[k], ad[k].value()) << k;
  }
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// The sweep on a mesh cut at x = 1 (optionally rotated): sides pushed
// together or pulled apart along the face normal.
struct SweepFixture {
  explicit SweepFixture(const TinyMesh& mesh) : model(withTables(mesh), mesh.flowCellCount(), 3) {}
  static GeomechanicsInput withTables(const TinyMesh& mesh) {
    GeomechanicsInput in = mesh.input();
    const GeomechanicsInput tables = contactInput();
    for (int k : {44, 45, 46, 47}) in.kind(k) = tables.kind(k);
    return in;
  }
  GeomechanicalData model;
};

std::vector<double> sumOverSide(const std::vector<int>& side, const tanglo::ADVector& forces) {
  std::vector<double> sum(3, 0.0);
  for (int n : side)
    for (int c = 0; c < 3; ++c) sum[c] += forces[3 * n + c].value();
  return sum;
}

TEST_F(FractureContactTest, SweepForcesAreEqualAndOppositeAndCarryTheFracturePressure) {
  TinyMesh mesh;
  mesh.nx = 2;
  mesh.fractureAt = 1;
  const double c = std::cos(0.5), s = std::sin(0.5);
  for (bool rotated : {false, true}) {
    SCOPED_TRACE(rotated ? "rotated" : "axis-aligned");
    if (rotated) mesh.rotation = {c, 0, s, 0, 1, 0, -s, 0, c};
    SweepFixture f(mesh);
    GeomechanicalData& m = f.model;
    const GMFracture& rec = m.fractures[0];
    const std::vector<double>& normal = m.faces[rec.face].normal;
    EXPECT_NEAR(normal[0], rotated ? c : 1.0, 1e-12);
    EXPECT_NEAR(normal[2], rotated ? -s : 0.0, 1e-12);
    struct Case {
      const char* name;
      double along;  // plus-side displacement along the normal
      int status;
    };
    for (const Case& k : {Case{"gap", -1e-3, FractureContact::kGap}, Case{"pressed", 1e-4, FractureContact::kStick}}) {
      SCOPED_TRACE(k.name);
      FractureContact contact(m);
      std::vector<double> u(3 * m.nodeCount, 0.0);
      for (int n : rec.nodesA)
        for (int d = 0; d < 3; ++d) u[3 * n + d] = k.along * normal[d];
      contact.projectPoints(u);
      std::vector<ADScalar> unknowns(u.begin(), u.end());
      tanglo::ADVector pressure;
      pressure.assign(4, ADScalar(3.0));
      tanglo::ADVector forces;
      forces.assign(u.size(), ADScalar(0.0));
      std::vector<double> magnitudes(u.size(), 0.0);
      contact.updateStatuses(pressure, [&](int n, int d) -> const ADScalar& { return unknowns[3 * n + d]; }, forces,
                             magnitudes, 2);
      EXPECT_EQ(contact.m_status, std::vector<int>(4, k.status));
      const double tn = k.status == FractureContact::kGap ? 0.0 : contact.m_normalPenalty[0] * 1e-4;
      const double load = (3.0 + tn / m.pressureScale) * 6.0;  // (p + Tn / S) A
      const std::vector<double> plus = sumOverSide(rec.nodesA, forces);
      const std::vector<double> minus = sumOverSide(rec.nodesB, forces);
      for (int d = 0; d < 3; ++d) {
        EXPECT_NEAR(plus[d], -load * normal[d], 1e-9 * load);
        EXPECT_NEAR(minus[d], load * normal[d], 1e-9 * load);
      }
      for (std::size_t k2 = 0; k2 < rec.nodesA.size(); ++k2)
        for (int d = 0; d < 3; ++d) {
          EXPECT_NEAR(forces[3 * rec.nodesA[k2] + d].value(), -forces[3 * rec.nodesB[k2] + d].value(), 1e-9 * load);
          EXPECT_NEAR(magnitudes[3 * rec.nodesA[k2] + d], std::abs(forces[3 * rec.nodesA[k2] + d].value()), 1e-9 * load);
        }
      EXPECT_EQ(contact.m_statusUpdateCount, 1);
      // Under PENALTY MODEL 0 the apertures follow the bulk traction of the
      // two cells, here unloaded.
      EXPECT_EQ(contact.m_pointTractionAD[0].value(), 0.0);
    }
  }
}

// Contact forces of the sweep against central differences over every
// displacement unknown and the fracture pressures, in stick and in slip,
// on a turned mesh with uneven side displacements, so that the deformed
// frame moves.
TEST_F(FractureContactTest, SweepForcesMatchCentralDifferences) {
  TinyMesh mesh;
  mesh.nx = 2;
  mesh.fractureAt = 1;
  const double c = std::cos(0.4), s = std::sin(0.4);
  mesh.rotation = {c, -s, 0, s, c, 0, 0, 0, 1};
  SweepFixture f(mesh);
  GeomechanicalData& m = f.model;
  m.penaltyMaximum = 1e9;
  const GMFracture& rec = m.fractures[0];
  const std::vector<double>& normal = m.faces[rec.face].normal;
  const std::vector<double>& tangent = m.faces[rec.face].frame;  // entries 3..5: first tangent
  for (double slide : {1e-6, 2e-2}) {
    SCOPED_TRACE(slide < 1e-3 ? "stick" : "slip");
    FractureContact contact(m);
    std::vector<double> x(3 * m.nodeCount + 4, 0.0);
    for (std::size_t k = 0; k < rec.nodesA.size(); ++k)
      for (int d = 0; d < 3; ++d) {
        const double wobble = 1e-4 * std::sin(1.0 + 3.0 * k + d);
        x[3 * rec.nodesA[k] + d] = 1e-3 * normal[d] + slide * tangent[3 + d] + wobble;
        x[3 * rec.nodesB[k] + d] = -2e-4 * normal[d] + 0.5 * wobble;
      }
    for (int p = 0; p < 4; ++p) x[3 * m.nodeCount + p] = 2.0 + 0.5 * p;
    contact.projectPoints(std::vector<double>(x.begin(), x.end() - 4));
    const int nodes = m.nodeCount;
    int statusSum = -1;
    auto rows = [&](const std::vector<ADScalar>& v) {
      tanglo::ADVector pressure;
      pressure.assign(4, ADScalar(0.0));
      for (int p = 0; p < 4; ++p) pressure[p] = v[3 * nodes + p];
      tanglo::ADVector forces;
      forces.assign(3 * nodes, ADScalar(0.0));
      std::vector<double> magnitudes(3 * nodes, 0.0);
      contact.updateStatuses(pressure, [&](int n, int d) -> const ADScalar& { return v[3 * n + d]; }, forces, magnitudes, 2);
      statusSum = 0;
      for (int st : contact.m_status) statusSum += st;
      return std::vector<ADScalar>(forces.begin(), forces.end());
    };
    test::FDJacobianOptions options;
    options.relativeStep = 1e-6;  // rows are sums of terms 1e5 times larger than some derivatives
    options.stepFloor = 1e-3;
    options.relativeTolerance = 1e-5;
    options.absoluteTolerance = 1e-6;
    test::expectJacobianMatches(rows, x, options);
    EXPECT_EQ(statusSum, slide < 1e-3 ? 0 : 4);

    // The trial sweep on plain values gives the committed sweep's forces and
    // leaves the committed state alone.
    std::vector<ADScalar> seeded(x.begin(), x.end());
    const std::vector<ADScalar> committed = rows(seeded);
    const std::vector<double> traction = contact.m_traction, history = contact.m_statusHistory[0];
    const int updates = contact.m_statusUpdateCount;
    const std::vector<double> u(x.begin(), x.end() - 4), pressure(x.end() - 4, x.end());
    std::vector<double> trial(3 * nodes, 0.0), magnitudes(3 * nodes, 0.0);
    contact.evaluateTrialContact(pressure, u, trial, magnitudes);
    for (int i = 0; i < 3 * nodes; ++i) EXPECT_DOUBLE_EQ(trial[i], committed[i].value()) << i;
    EXPECT_EQ(contact.m_traction, traction);
    EXPECT_EQ(contact.m_statusHistory[0], history);
    EXPECT_EQ(contact.m_statusUpdateCount, updates);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(contact.m_normalTractionChange[p], 0.0);  // same displacements
    // Pressing the plus side further changes every normal traction by
    // kn 1e-4; the check stops at the first point over the limit.
    std::vector<double> pressed = u;
    for (int n : rec.nodesA)
      for (int d = 0; d < 3; ++d) pressed[3 * n + d] += 1e-4 * normal[d];
    const double change = contact.m_normalPenalty[0] * 1e-4;
    EXPECT_TRUE(contact.checkNormalTractionChange(pressure, pressed, 1.01 * change));
    contact.m_status.assign(4, 7);
    EXPECT_FALSE(contact.checkNormalTractionChange(pressure, pressed, 0.99 * change));
    EXPECT_NEAR(std::abs(contact.m_normalTractionChange[0]), change, 1e-6 * change);
    EXPECT_EQ(contact.m_status[1], 7);  // not evaluated
  }
}

TEST_F(FractureContactDeathTest, SavedStateRestoresTheContactAndChecksItsLength) {
  FractureContact contact(model);
  contact.m_status = {0, 1, 2, 1};
  contact.m_slipState = {4, 3, 3, 4};
  contact.m_frozenStatus[2] = 2;
  contact.m_jump[7] = 1.5e-3;
  contact.m_accumulatedSlip[5] = 2e-4;
  contact.m_committedShearTraction[6] = -40.0;
  contact.m_statusHistory[3] = {0, 1, 1, 2, 1};
  contact.m_fractureTransmissibility[0] = 3e-9;
  const std::vector<double> state = contact.saveState();
  FractureContact restarted(model);
  restarted.loadState(state);
  EXPECT_EQ(restarted.m_status, contact.m_status);
  EXPECT_EQ(restarted.m_slipState, contact.m_slipState);
  EXPECT_EQ(restarted.m_frozenStatus, contact.m_frozenStatus);
  EXPECT_EQ(restarted.m_jump, contact.m_jump);
  EXPECT_EQ(restarted.m_accumulatedSlip, contact.m_accumulatedSlip);
  EXPECT_EQ(restarted.m_committedShearTraction, contact.m_committedShearTraction);
  EXPECT_EQ(restarted.m_statusHistory, contact.m_statusHistory);
  EXPECT_EQ(restarted.m_fractureTransmissibility[0].value(), 3e-9);
  EXPECT_EQ(restarted.saveState(), state);
  std::vector<double> cut(state.begin(), state.end() - 1);
  KOVA_EXPECT_EXIT(restarted.loadState(cut), 1, "Fracture contact state: .* values saved, .* expected for 4 contact points");
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// Direct shear at the contact: the minus side held, the plus side pressed
// by g (normal traction q = kn g) and pushed along the first tangent in
// steps. Once every point slides, the integrated tangential force is
// (c + mu q) A / S; each further step adds its delta to the slip; a step
// back sticks with the slip kept; pulled apart, the face carries the
// fracture pressure alone.
TEST_F(FractureContactTest, DirectShearSlidesAtTheFrictionLimitAndKeepsItsSlip) {
  FractureContact contact(model);
  const GMFracture& rec = model.fractures[0];
  const GMFace& face = model.faces[rec.face];
  const double scale = model.pressureScale, area = 6.0;
  const double g = 1e-3, q = contact.m_normalPenalty[0] * g, kt = contact.m_tangentialPenalty[0];
  const double tau = kCohesion + kFriction * q;
  std::vector<ADScalar> u(3 * model.nodeCount, ADScalar(0.0));
  tanglo::ADVector pressure;
  pressure.assign(4, ADScalar(0.0));
  auto run = [&](double normal, double along, double fluid) {
    for (int n : rec.nodesA)
      for (int d = 0; d < 3; ++d) u[3 * n + d] = normal * face.frame[d] + along * face.frame[3 + d];
    std::vector<double> values(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) values[i] = u[i].value();
    contact.projectPoints(values);
    for (int p = 0; p < 4; ++p) pressure[p] = fluid;
    tanglo::ADVector forces;
    forces.assign(u.size(), ADScalar(0.0));
    std::vector<double> magnitudes(u.size(), 0.0);
    contact.updateStatuses(pressure, [&](int n, int d) -> const ADScalar& { return u[3 * n + d]; }, forces, magnitudes, 2);
    std::vector<double> onPlus(3, 0.0);  // along normal, tangent 1, tangent 2
    for (int n : rec.nodesA)
      for (int d = 0; d < 3; ++d)
        for (int axis = 0; axis < 3; ++axis) onPlus[axis] += forces[3 * n + d].value() * face.frame[3 * axis + d];
    return onPlus;
  };
  const double s0 = 0.02, delta = 1e-3;
  std::vector<double> f = run(g, s0, 0.0);
  EXPECT_EQ(contact.m_status, std::vector<int>(4, FractureContact::kSlip));
  EXPECT_NEAR(-f[1], tau * area / scale, 1e-9 * tau * area / scale);
  EXPECT_NEAR(-f[0], q * area / scale, 1e-9 * q * area / scale);
  EXPECT_NEAR(f[2], 0.0, 1e-12);
  contact.endStep();
  const double firstSlip = contact.m_accumulatedSlip[4];
  EXPECT_NEAR(firstSlip, s0 - tau / kt, 1e-12);  // the jump beyond the elastic part

  for (int step = 1; step <= 3; ++step) {
    SCOPED_TRACE(step);
    f = run(g, s0 + step * delta, 0.0);
    EXPECT_NEAR(-f[1], tau * area / scale, 1e-9 * tau * area / scale);
    for (int p = 0; p < 4; ++p) EXPECT_NEAR(contact.m_slipIncrement[4 + p], delta, 1e-12);
    contact.endStep();
    EXPECT_NEAR(contact.m_accumulatedSlip[4], firstSlip + step * delta, 1e-12);
  }

  // A step back: stick at tau - kt delta / 10, the slip kept.
  const double kept = contact.m_accumulatedSlip[4];
  f = run(g, s0 + 3 * delta - delta / 10, 0.0);
  EXPECT_EQ(contact.m_status, std::vector<int>(4, FractureContact::kStick));
  EXPECT_NEAR(-f[1], (tau - kt * delta / 10) * area / scale, 1e-6 * tau * area / scale);
  contact.endStep();
  EXPECT_EQ(contact.m_accumulatedSlip[4], kept);  // a sticking step adds no slip
  // Pulled apart: gap, only the fracture pressure 7 bar, pushing the plus side back along -n.
  f = run(-g, s0, 7.0);
  EXPECT_EQ(contact.m_status, std::vector<int>(4, FractureContact::kGap));
  EXPECT_NEAR(f[0], -7.0 * area, 1e-9);
  EXPECT_NEAR(f[1], 0.0, 1e-9);
}

}  // namespace
}  // namespace kova
