#include <gtest/gtest.h>

#include "fluids/BlackOilFixture.hpp"
#include "fluids/FluidModel.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

TEST(FluidModelFactoryTest, BlackOilCodesAndCopies) {
  for (const std::int32_t code : {1, 2}) {
    SCOPED_TRACE(code);
    test::OneCellFluid f(code);
    const std::unique_ptr<FluidModel> model = createFluid(code, f.inputs());
    ASSERT_NE(dynamic_cast<BlackOilFluidModel*>(model.get()), nullptr);
    EXPECT_EQ(model->modelKind(), FluidModel::kBlackOil);
    EXPECT_EQ(model->getFlash(), nullptr);
    const std::unique_ptr<FluidModel> copy = createFluidCopy(*model, 7);
    const auto* b = dynamic_cast<BlackOilFluidModel*>(copy.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pressureGrid(), static_cast<BlackOilFluidModel&>(*model).pressureGrid());
  }
}

// A black-oil model relabelled with another kind.
class RelabelledModel : public BlackOilFluidModel {
 public:
  RelabelledModel(const FluidModelInputs& inputs, std::int32_t kind) : BlackOilFluidModel(inputs) {
    m_modelKind = kind;
  }
};

TEST(FluidModelFactoryDeathTest, UnknownCodesAndModelsNotInThisBuild) {
  test::OneCellFluid f(1);
  KOVA_EXPECT_EXIT(createFluid(9, f.inputs()), 255, "Wrong fluid model in createFluid\\(\\)!");
  KOVA_EXPECT_EXIT(createFluid(-1, f.inputs()), 255, "Wrong fluid model in createFluid\\(\\)!");
  KOVA_EXPECT_EXIT(createFluid(0, f.inputs()), 1, "Unsupported fluid model 0 \\(COMPOSITIONAL\\): not available");
  KOVA_EXPECT_EXIT(createFluid(8, f.inputs()), 1, "Unsupported fluid model 8 \\(GAMMAFLASH\\): not available");
  const RelabelledModel copyKind(f.inputs(), FluidModel::kBlackOilCopy);
  EXPECT_NE(dynamic_cast<BlackOilFluidModel*>(createFluidCopy(copyKind, 0).get()), nullptr);
  const RelabelledModel unknown(f.inputs(), 5);
  KOVA_EXPECT_EXIT(createFluidCopy(unknown, 0), 255, "Wrong fluid model in createFluidCopy\\(\\)!");
  const RelabelledModel flash(f.inputs(), FluidModel::kFlash);
  KOVA_EXPECT_EXIT(createFluidCopy(flash, 0), 1, "copy of a flash model: not available");
}

}  // namespace
}  // namespace kova
