/*
 * Checks how fluid models are made from a numeric code and then copied from an existing model.
 * Each accepted code is run through createFluid, the concrete class is confirmed by a dynamic
 * cast, and the model is handed to createFluidCopy, which must give the same class again. The
 * compositional copies must also have equation-of-state data of their own. The closing death test
 * covers codes and kinds that end the process.
 */
#include <gtest/gtest.h>

#include "fluids/BlackOilFixture.hpp"
#include "fluids/CompositionalFixture.hpp"
#include "fluids/ReactiveCompositionalFluidModel.hpp"
#include "fluids/FluidModel.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

TEST(FluidModelFactoryTest, BlackOilCodesAndCopies) {
  for (const std::int32_t code : {1, 2}) {
    SCOPED_TRACE(code);
    test::OneCellFluid f(code);
    const std::unique_ptr<FluidModel> model = createFluid(code, f.inputs());
    // Has to stop the test on failure, because the static_cast further down relies on the model
    // really being a black-oil one.
    ASSERT_NE(dynamic_cast<BlackOilFluidModel*>(model.get()), nullptr);
    EXPECT_EQ(model->modelKind(), FluidModel::kBlackOil);
    EXPECT_EQ(model->getFlash(), nullptr);
    const std::unique_ptr<FluidModel> copy = createFluidCopy(*model, 7);
    const auto* b = dynamic_cast<BlackOilFluidModel*>(copy.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pressureGrid(), static_cast<BlackOilFluidModel&>(*model).pressureGrid());
  }
}

// COMPOSITIONAL, CVFLASH and RVFLASH make the compositional model (the
// by-pass only for the last two) and copy it as kind 1; with reactions in
// the layout they make the reactive model, and its copy is reactive too.
TEST(FluidModelFactoryTest, CompositionalCodesAndCopies) {
  for (const std::int32_t code : {0, 4, 5}) {
    SCOPED_TRACE(code);
    test::OneCellCompositional f({0, 3, 5}, code);
    // Set for code 0 as well, so the later check shows that the code, and not this flag alone,
    // decides whether flash results are reused.
    f.fluid.bypass = true;
    const std::unique_ptr<FluidModel> model = createFluid(code, f.inputs());
    ASSERT_NE(dynamic_cast<CompositionalFluidModel*>(model.get()), nullptr);
    EXPECT_EQ(model->modelKind(), FluidModel::kCompositional);
    EXPECT_NE(model->getFlash(), nullptr);
    ASSERT_NE(model->getEosData(), nullptr);
    EXPECT_EQ(model->getEosData()->nc, 3);
    EXPECT_EQ(model->reusesFlashResults(), code != 0);
    const std::unique_ptr<FluidModel> copy = createFluidCopy(*model, 2);
    ASSERT_NE(dynamic_cast<CompositionalFluidModel*>(copy.get()), nullptr);
    EXPECT_NE(copy->getFlash(), model->getFlash());
    EXPECT_NE(copy->getEosData(), model->getEosData());
    // Holds for codes 4 and 5 too, where the source model does reuse its results: the by-pass is
    // not carried into a copy.
    EXPECT_FALSE(copy->reusesFlashResults());
  }
}

TEST(FluidModelFactoryTest, ReactionsMakeTheReactiveCompositionalModel) {
  for (const std::int32_t code : {0, 4, 5}) {
    SCOPED_TRACE(code);
    test::OneCellCompositional f({0, 3}, code);
    // Replaces the fixture's layout before createFluid reads it. The last two arguments trade
    // places with the code: 0 and 4 pass 1, 0, while 5 passes 0, 1.
    setCellPropertyLayout(f.layout, 2, 2, 1, 0, 1, 0, code == 5 ? 0 : 1, code == 5 ? 1 : 0);
    const std::unique_ptr<FluidModel> model = createFluid(code, f.inputs());
    ASSERT_NE(dynamic_cast<ReactiveCompositionalFluidModel*>(model.get()), nullptr);
    // The reactive model reports the same kind as the plain one, so the kind alone cannot tell a
    // copy which class to make.
    EXPECT_EQ(model->modelKind(), FluidModel::kCompositional);
    EXPECT_EQ(model->getEosData()->nc, 2);
    const std::unique_ptr<FluidModel> copy = createFluidCopy(*model, 2);
    ASSERT_NE(dynamic_cast<ReactiveCompositionalFluidModel*>(copy.get()), nullptr);
    EXPECT_NE(copy->getEosData(), model->getEosData());
  }
  // Without reactions the plain model.
  test::OneCellCompositional f({0, 3}, 0);
  EXPECT_EQ(dynamic_cast<ReactiveCompositionalFluidModel*>(createFluid(0, f.inputs()).get()), nullptr);
}

// A black-oil model relabelled with another kind.
class RelabelledModel : public BlackOilFluidModel {
 public:
  RelabelledModel(const FluidModelInputs& inputs, std::int32_t kind) : BlackOilFluidModel(inputs) {
    // Assigned in the body because the member belongs to the base, whose constructor has already
    // run.
    m_modelKind = kind;
  }
};

TEST(FluidModelFactoryDeathTest, UnknownCodesAndModelsNotInThisBuild) {
  test::OneCellFluid f(1);
  KOVA_EXPECT_EXIT(createFluid(9, f.inputs()), 255, "Wrong fluid model in createFluid\\(\\)!");
  KOVA_EXPECT_EXIT(createFluid(-1, f.inputs()), 255, "Wrong fluid model in createFluid\\(\\)!");
  // Three phases without K-value tables: the flash fluid model refuses them.
  FluidModelInputs kvalue = f.inputs();
  // The inputs were made for code 1, so their code is brought in line with the argument of the
  // call.
  kvalue.fluidCode = 3;
  KOVA_EXPECT_EXIT(createFluid(3, kvalue), 1, "KVALUE flash was chosen but K-Values tables were not provided");
  const RelabelledModel copyKind(f.inputs(), FluidModel::kBlackOilCopy);
  EXPECT_NE(dynamic_cast<BlackOilFluidModel*>(createFluidCopy(copyKind, 0).get()), nullptr);
  // Still a black-oil object, yet copying it exits: the stored kind is what counts, not the class.
  const RelabelledModel unknown(f.inputs(), 5);
  KOVA_EXPECT_EXIT(createFluidCopy(unknown, 0), 255, "Wrong fluid model in createFluidCopy\\(\\)!");
}

}  // namespace
}  // namespace kova
