// The volume-property and ray-cast panels on bare VTK objects: every control reaches its setting,
// binding shows the objects without changing them.
#include "CaptureStdout.h"
#include "PanelInput.h"
#include "TestDisplayHost.h"
#include "vtkVolumePropertyGUI.h"
#include "vtkVolumeRayCastMapperGUI.h"

#include <QtTest>

#include <vtkContourValues.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkGPUVolumeRayCastMapper.h>
#include <vtkImageData.h>
#include <vtkImageShiftScale.h>
#include <vtkNew.h>
#include <vtkVolumeProperty.h>

#include <functional>

namespace
{
// A volume whose 8-bit copy, once computed, runs 0 to 200 (shorts 0 to 1000, scaled by 0.2).
struct Pipeline
{
  // Nothing here runs the filter, so until someone updates it the shared output holds no 8-bit
  // data. Binding a panel must therefore bring the filter up to date itself before it can show a
  // range.
  Pipeline()
  {
    image->SetDimensions(4, 4, 4);
    image->AllocateScalars(VTK_SHORT, 1);
    auto* p = static_cast<short*>(image->GetScalarPointer());
    // Integer division spreads the 64 voxels over the whole range: i = 1 gives 15 and i = 63 gives
    // exactly 1000. Both ends must be hit, because the tests expect the range limits to the digit.
    for (int i = 0; i < 64; ++i)
      p[i] = static_cast<short>(i * 1000 / 63);
    scale->SetInputData(image);
    // The largest short becomes 1000 * 0.2 = 200, which fits an unsigned char without overflow. A
    // scale above 0.255 would not.
    scale->SetScale(0.2);
    scale->SetOutputScalarTypeToUnsignedChar();
    // Both mappers read the same filter output, so one range serves for both and a setting can be
    // compared between them.
    cpu->SetInputConnection(scale->GetOutputPort());
    gpu->SetInputConnection(scale->GetOutputPort());
    cpu->SetBlendModeToComposite();
  }
  vtkNew<vtkImageData> image;
  vtkNew<vtkImageShiftScale> scale;
  vtkNew<vtkFixedPointVolumeRayCastMapper> cpu;
  vtkNew<vtkGPUVolumeRayCastMapper> gpu;
  vtkNew<vtkVolumeProperty> property;
};
}

// Qt Test runs each private slot as a test, and a slot ending in _data fills the rows for the slot
// of the same name. The class has no data members: every test builds its own objects, so no
// setting carries over from one to the next.
class TestObjectPanels : public QObject
{
  Q_OBJECT

private slots:
  void propertyBindingShowsWithoutChanging();
  void propertyControls_data();
  void propertyControls();
  void propertyFieldLeftUntouchedChangesNothing();
  void rayCastBindingAsThePipelineBuildsIt();
  void rayCastControls_data();
  void rayCastControls();
  void rayCastFunctionsAndTheirNotes();
  void isoSurfaceWithoutGpuMapperComposites();
};

void TestObjectPanels::propertyBindingShowsWithoutChanging()
{
  TestDisplayHost host;
  vtkNew<vtkVolumeProperty> property;
  property->SetInterpolationTypeToLinear();
  // A VTK setter that stores a different value raises the modification time. An equal time after
  // binding thus also covers settings that the checks below do not read.
  const vtkMTimeType before = property->GetMTime();
  vtkVolumePropertyGUI panel;
  panel.SetVolumeProperty(property);

  QCOMPARE(property->GetMTime(), before);
  QCOMPARE(property->GetSpecularPower(0), 10.0);
  QCOMPARE(property->GetAmbient(0), 0.1);
  QVERIFY(!panel.checkBox1->isChecked());
  QCOMPARE(panel.comboBox1->currentText(), QString("Linear"));
  // The three coefficient sliders run from 0 to 99 and drop the fraction: 0.1 * 99 = 9.9 gives 9,
  // 0.7 * 99 = 69.3 gives 69 and 0.2 * 99 = 19.8 gives 19. The power slider takes its value
  // directly.
  QCOMPARE(panel.slider1->value(), 9);
  QCOMPARE(panel.slider1_2->value(), 69);
  QCOMPARE(panel.slider1_3->value(), 19);
  QCOMPARE(panel.slider1_4->value(), 10);
  // The fields show the property's own value, not the one read back from the slider, which would
  // be 9 / 99 = 0.0909091 here.
  QCOMPARE(panel.lineEdit1->text(), QString("0.1"));
  QCOMPARE(panel.lineEdit1_2->text(), QString("0.7"));
  QCOMPARE(panel.lineEdit1_3->text(), QString("0.2"));
  QCOMPARE(panel.lineEdit1_4->text(), QString("10"));
  QCOMPARE(host.renders, 0);

  // And back: a property far from the defaults shows as it is, a power beyond the slider with
  // the slider at its end.
  vtkNew<vtkVolumeProperty> other;
  other->SetShade(1);
  other->SetInterpolationTypeToNearest();
  other->SetAmbient(1.0);
  other->SetSpecularPower(200.0);
  vtkVolumePropertyGUI shown;
  // Start the list on the other entry, so that index 0 after binding can only come from the
  // property.
  shown.comboBox1->setCurrentIndex(1);
  shown.SetVolumeProperty(other);
  QVERIFY(shown.checkBox1->isChecked());
  QCOMPARE(shown.comboBox1->currentIndex(), 0);
  QCOMPARE(shown.slider1->value(), 99);
  QCOMPARE(shown.lineEdit1->text(), QString("1"));
  QCOMPARE(shown.slider1_4->value(), vtkVolumePropertyGUI::PowerMax);
  QCOMPARE(shown.lineEdit1_4->text(), QString("200"));
  // Moving the slider to its end must not echo back through its change signal, or binding alone
  // would cut the power from 200 to PowerMax.
  QCOMPARE(other->GetSpecularPower(0), 200.0);

  // A null property leaves the panel unbound: its controls change nothing.
  vtkVolumePropertyGUI unbound;
  unbound.SetVolumeProperty(nullptr);
  // setValue emits the same change signal as a drag, so the handler does run and has to cope with
  // having no property.
  unbound.slider1->setValue(50);
  QCOMPARE(host.renders, 0);
}

// Each row: what the user does, then the property value that must result and what the widgets show.
using PropertyAction = std::function<void(vtkVolumePropertyGUI&)>;
using PropertyValue = std::function<double(vtkVolumeProperty*)>;
// QTest keeps table cells as QVariant, which needs the function types declared as metatypes. The
// declaration has to stand at global scope, before the first addColumn that uses the type.
Q_DECLARE_METATYPE(PropertyAction)
Q_DECLARE_METATYPE(PropertyValue)

void TestObjectPanels::propertyControls_data()
{
  // The order of the columns is the order of the << values in each row, and QFETCH finds them by
  // these names and types. A mismatch shows up only when the test runs.
  QTest::addColumn<PropertyAction>("action");
  QTest::addColumn<PropertyValue>("value");
  QTest::addColumn<double>("expected");
  QTest::addColumn<QString>("field");  // the field of that value afterwards
  QTest::addColumn<int>("slider");     // its slider afterwards
  // False marks input that is refused: it must leave the picture alone as well as the property.
  QTest::addColumn<bool>("renders");

  // Every getter is turned into a double, so that one column of expected values serves
  // coefficients, the shading flag and the interpolation type alike.
  auto ambient = PropertyValue([](vtkVolumeProperty* p) { return p->GetAmbient(0); });
  auto diffuse = PropertyValue([](vtkVolumeProperty* p) { return p->GetDiffuse(0); });
  auto specular = PropertyValue([](vtkVolumeProperty* p) { return p->GetSpecular(0); });
  auto power = PropertyValue([](vtkVolumeProperty* p) { return p->GetSpecularPower(0); });
  auto shade = PropertyValue([](vtkVolumeProperty* p) { return double(p->GetShade(0)); });
  auto interp = PropertyValue([](vtkVolumeProperty* p) { return double(p->GetInterpolationType()); });

  // An empty field and slider -1 mark a control without a text field and slider. The test then
  // stops after checking the value and the rendering.
  QTest::newRow("shading on") << PropertyAction([](auto& g) { g.checkBox1->click(); }) << shade
                              << 1.0 << QString() << -1 << true;
  QTest::newRow("nearest neighbour") << PropertyAction([](auto& g) { choose(g.comboBox1, 0); })
                                     << interp << 0.0 << QString() << -1 << true;
  // The slider's value passes through single precision, so the expected number does too. A plain
  // 49 / 99.0 differs from it at about the eighth digit and would fail the comparison.
  QTest::newRow("ambient slider") << PropertyAction([](auto& g) { g.slider1->setValue(49); })
                                  << ambient << double(float(49 / 99.0)) << "0.494949" << 49 << true;
  QTest::newRow("diffuse slider") << PropertyAction([](auto& g) { g.slider1_2->setValue(99); })
                                  << diffuse << 1.0 << "1" << 99 << true;
  QTest::newRow("specular slider") << PropertyAction([](auto& g) { g.slider1_3->setValue(0); })
                                   << specular << 0.0 << "0" << 0 << true;
  QTest::newRow("power slider") << PropertyAction([](auto& g) { g.slider1_4->setValue(64); })
                                << power << 64.0 << "64" << 64 << true;
  // The slider can only show 49, as 0.5 * 99 = 49.5, and moving it there must not replace the
  // typed value by 49 / 99 = 0.494949.
  QTest::newRow("ambient typed") << PropertyAction([](auto& g) { typeInto(g.lineEdit1, "0.5"); })
                                 << ambient << 0.5 << "0.5" << 49 << true;
  // Refused text is replaced by the slider's value, 9 / 99 = 0.0909091, while the property keeps
  // its 0.1.
  QTest::newRow("ambient above 1") << PropertyAction([](auto& g) { typeInto(g.lineEdit1, "1.5"); })
                                   << ambient << 0.1 << "0.0909091" << 9 << false;
  QTest::newRow("diffuse below 0") << PropertyAction([](auto& g) { typeInto(g.lineEdit1_2, "-0.2"); })
                                   << diffuse << 0.7 << "0.69697" << 69 << false;
  // Text that is no number counts as 0. That lies within the range, so it is accepted and
  // rendered, unlike the two rows before.
  QTest::newRow("specular no number") << PropertyAction([](auto& g) { typeInto(g.lineEdit1_3, "x"); })
                                      << specular << 0.0 << "0" << 0 << true;
  QTest::newRow("power typed") << PropertyAction([](auto& g) { typeInto(g.lineEdit1_4, "64.5"); })
                               << power << 64.5 << "64.5" << 64 << true;
  // Typing is held to the slider's range, though binding shows a power of 200 that was set
  // elsewhere. The field falls back to the slider's 10.
  QTest::newRow("power above range") << PropertyAction([](auto& g) { typeInto(g.lineEdit1_4, "200"); })
                                     << power << 10.0 << "10" << 10 << false;
}

void TestObjectPanels::propertyControls()
{
  QFETCH(PropertyAction, action);
  QFETCH(PropertyValue, value);
  QFETCH(double, expected);
  QFETCH(QString, field);
  QFETCH(int, slider);
  QFETCH(bool, renders);

  TestDisplayHost host;
  vtkNew<vtkVolumeProperty> property;
  // Linear at the start makes the choice of nearest neighbour a real change.
  property->SetInterpolationTypeToLinear();
  vtkVolumePropertyGUI panel;
  panel.SetVolumeProperty(property);
  action(panel);
  QCOMPARE(value(property), expected);
  // Only whether something was rendered counts, not how often, since one action may set off
  // several signals.
  QCOMPARE(host.renders > 0, renders);
  if (slider < 0)
    return;
  // The row of the value that changed.
  QLineEdit* fields[] = { panel.lineEdit1, panel.lineEdit1_2, panel.lineEdit1_3, panel.lineEdit1_4 };
  QSlider* sliders[] = { panel.slider1, panel.slider1_2, panel.slider1_3, panel.slider1_4 };
  const double values[] = { property->GetAmbient(0), property->GetDiffuse(0),
    property->GetSpecular(0), property->GetSpecularPower(0) };
  // These are VTK's values for a new property, in the same order as the three arrays above.
  const double defaults[] = { 0.1, 0.7, 0.2, 10.0 };
  int row = -1;
  // A row matches only if its field, slider and property value all agree with the table. With no
  // match, row stays -1 and the check below fails, naming the expected text.
  for (int i = 0; i < 4; ++i)
    if (fields[i]->text() == field && sliders[i]->value() == slider && values[i] == expected)
      row = i;
  QVERIFY2(row >= 0, qPrintable(field));
  // The other three values must still be the defaults, which catches a control wired to the wrong
  // setting.
  for (int i = 0; i < 4; ++i)
    if (i != row)
      QCOMPARE(values[i], defaults[i]);
}

void TestObjectPanels::propertyFieldLeftUntouchedChangesNothing()
{
  TestDisplayHost host;
  vtkNew<vtkVolumeProperty> property;
  // This value has more digits than the field shows. If leaving the field without typing wrote its
  // text back, the property would end up at 0.123457.
  property->SetAmbient(0.123456789);
  vtkVolumePropertyGUI panel;
  panel.SetVolumeProperty(property);
  QCOMPARE(panel.lineEdit1->text(), QString("0.123457"));
  tabThrough(panel.lineEdit1);
  QCOMPARE(property->GetAmbient(0), 0.123456789);
  QCOMPARE(host.renders, 0);
}

void TestObjectPanels::rayCastBindingAsThePipelineBuildsIt()
{
  TestDisplayHost host;
  Pipeline p;
  vtkVolumeRayCastMapperGUI panel;
  const QByteArray out =
    captureStdout([&] { panel.SetVolumeRayCastMapper(p.cpu, p.gpu, p.property); });

  // The range is that of the computed 8-bit copy, not the 0 to 1 of an input never updated.
  QCOMPARE(out, QByteArray("Range = 0 to 200\n"));
  QCOMPARE(panel.textLabel4->text(), QString("[0, "));
  QCOMPARE(panel.textLabel5->text(), QString("200] :   "));
  // With no iso value set yet, the field offers the middle of the range: (0 + 200) / 2 = 100.
  QCOMPARE(panel.lineEdit3->text(), QString("100"));
  QVERIFY(panel.checkBox2->isChecked());
  QVERIFY(panel.checkBox1->isChecked());
  // With automatic adjustment on, the mapper chooses the image sample distance itself, so its
  // field and label are disabled.
  QVERIFY(!panel.lineEdit2->isEnabled());
  QVERIFY(!panel.textLabel3->isEnabled());
  QCOMPARE(panel.lineEdit1->text(), QString("1"));
  QCOMPARE(panel.lineEdit2->text(), QString("1"));
  QCOMPARE(panel.comboBox1->currentText(), QString("Composite"));
  QCOMPARE(panel.comboBox3->currentText(), QString("Interpolate first"));
  // The blend mode decides which of these three controls is enabled: comboBox2 goes with MIP,
  // lineEdit3 with the iso-surface and comboBox3 with composite.
  QVERIFY(!panel.comboBox2->isEnabled());
  QVERIFY(!panel.lineEdit3->isEnabled());
  QVERIFY(panel.comboBox3->isEnabled());
  // isHidden asks for the label's own flag. isVisible would be false for any label here, as the
  // panel itself is never shown.
  QVERIFY(panel.noteLabel->isHidden());
  QCOMPARE(host.renders, 0);

  // And back: a mapper set for MIP, without opaque objects or automatic adjustment.
  p.cpu->SetBlendModeToMaximumIntensity();
  // Only the CPU mapper is changed and the GPU mapper keeps its defaults, so what the panel shows
  // next must have been read from the CPU mapper.
  p.cpu->SetIntermixIntersectingGeometry(0);
  p.cpu->SetAutoAdjustSampleDistances(0);
  p.cpu->SetSampleDistance(0.25f);
  p.cpu->SetImageSampleDistance(2.0f);
  vtkVolumeRayCastMapperGUI mip;
  captureStdout([&] { mip.SetVolumeRayCastMapper(p.cpu, p.gpu, p.property); });
  QCOMPARE(mip.comboBox1->currentText(), QString("MIP"));
  QVERIFY(!mip.checkBox1->isChecked() && !mip.checkBox2->isChecked());
  QVERIFY(mip.lineEdit2->isEnabled());
  QCOMPARE(mip.lineEdit1->text(), QString("0.25"));
  QCOMPARE(mip.lineEdit2->text(), QString("2"));
  QVERIFY(mip.comboBox2->isEnabled() && !mip.comboBox3->isEnabled());
  QCOMPARE(p.cpu->GetSampleDistance(), 0.25f);
}

using MapperAction = std::function<void(vtkVolumeRayCastMapperGUI&)>;
using MapperCheck = std::function<bool(Pipeline&, vtkVolumeRayCastMapperGUI&)>;
// A check joins all its conditions into one result, so a failing row is known by its name, not by
// the condition that failed.
Q_DECLARE_METATYPE(MapperAction)
Q_DECLARE_METATYPE(MapperCheck)

void TestObjectPanels::rayCastControls_data()
{
  QTest::addColumn<MapperAction>("action");
  QTest::addColumn<MapperCheck>("check");

  QTest::newRow("no opaque objects")
    << MapperAction([](auto& g) { g.checkBox2->click(); })
    << MapperCheck([](Pipeline& p, auto&) { return p.cpu->GetIntermixIntersectingGeometry() == 0; });
  QTest::newRow("no automatic adjustment")
    << MapperAction([](auto& g) { g.checkBox1->click(); })
    << MapperCheck([](Pipeline& p, auto& g) {
         return p.cpu->GetAutoAdjustSampleDistances() == 0 &&
           p.gpu->GetAutoAdjustSampleDistances() == 0 && g.lineEdit2->isEnabled();
       });
  QTest::newRow("object-space distance")
    << MapperAction([](auto& g) { typeInto(g.lineEdit1, "0.5"); })
    << MapperCheck([](Pipeline& p, auto&) {
         return p.cpu->GetSampleDistance() == 0.5f && p.gpu->GetSampleDistance() == 0.5f;
       });
  // "nan" may parse as a number and compares false with everything, so a test for zero or less
  // would not stop it. Capturing the pointer by value is enough, because string literals outlive
  // the loop.
  for (const char* refused : { "0", "-1", "x", "nan" })
    QTest::addRow("object-space distance %s refused", refused)
      << MapperAction([refused](auto& g) { typeInto(g.lineEdit1, refused); })
      << MapperCheck([](Pipeline& p, auto& g) {
           return p.cpu->GetSampleDistance() == 1.0f && g.lineEdit1->text() == "1";
         });
  QTest::newRow("image-space distance")
    << MapperAction([](auto& g) {
         // Automatic adjustment has to go off first: until then the field is disabled and typing
         // does not reach it.
         g.checkBox1->click();
         typeInto(g.lineEdit2, "2.5");
       })
    << MapperCheck([](Pipeline& p, auto&) {
         return p.cpu->GetImageSampleDistance() == 2.5f && p.gpu->GetImageSampleDistance() == 2.5f;
       });
  QTest::newRow("image-space distance held by the mapper")
    << MapperAction([](auto& g) {
         g.checkBox1->click();
         typeInto(g.lineEdit2, "0.05");
       })
    << MapperCheck([](Pipeline& p, auto& g) {
         // VTK clamps this distance to at least 0.1, and the field goes on showing what was typed.
         return p.cpu->GetImageSampleDistance() == 0.1f && g.lineEdit2->text() == "0.05";
       });
  QTest::newRow("MIP")
    << MapperAction([](auto& g) { choose(g.comboBox1, 0); })
    << MapperCheck([](Pipeline& p, auto& g) {
         return p.cpu->GetBlendMode() == vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND &&
           p.gpu->GetBlendMode() == vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND &&
           g.comboBox2->isEnabled() && !g.comboBox3->isEnabled() && !g.lineEdit3->isEnabled();
       });
  QTest::newRow("iso-surface")
    << MapperAction([](auto& g) { choose(g.comboBox1, 1); })
    << MapperCheck([](Pipeline& p, auto& g) {
         // The iso value lives in the volume property, not in a mapper. Only the GPU mapper
         // switches to the iso-surface; the CPU mapper stays on composite.
         vtkContourValues* iso = p.property->GetIsoSurfaceValues();
         return p.gpu->GetBlendMode() == vtkVolumeMapper::ISOSURFACE_BLEND &&
           p.cpu->GetBlendMode() == vtkVolumeMapper::COMPOSITE_BLEND &&
           iso->GetNumberOfContours() == 1 && iso->GetValue(0) == 100.0 && g.lineEdit3->isEnabled();
       });
  QTest::newRow("iso value above the range")
    << MapperAction([](auto& g) {
         choose(g.comboBox1, 1);
         typeInto(g.lineEdit3, "300");
       })
    << MapperCheck([](Pipeline& p, auto& g) {
         // A value outside the range is moved to the nearer end, here 200, and the field is
         // rewritten to match.
         return p.property->GetIsoSurfaceValues()->GetValue(0) == 200.0 && g.lineEdit3->text() == "200";
       });
  QTest::newRow("iso value below the range")
    << MapperAction([](auto& g) {
         choose(g.comboBox1, 1);
         typeInto(g.lineEdit3, "-5");
       })
    << MapperCheck([](Pipeline& p, auto& g) {
         return p.property->GetIsoSurfaceValues()->GetValue(0) == 0.0 && g.lineEdit3->text() == "0";
       });
  QTest::newRow("composite after MIP")
    << MapperAction([](auto& g) {
         // Composite is already the mode after binding, so the row goes through MIP first;
         // choosing it directly would prove nothing.
         choose(g.comboBox1, 0);
         choose(g.comboBox1, 2);
       })
    << MapperCheck([](Pipeline& p, auto&) {
         return p.cpu->GetBlendMode() == vtkVolumeMapper::COMPOSITE_BLEND &&
           p.gpu->GetBlendMode() == vtkVolumeMapper::COMPOSITE_BLEND;
       });
}

void TestObjectPanels::rayCastControls()
{
  QFETCH(MapperAction, action);
  QFETCH(MapperCheck, check);
  TestDisplayHost host;
  // Declared before the panel, the pipeline is destroyed after it, so the panel's objects last as
  // long as the panel does.
  Pipeline p;
  vtkVolumeRayCastMapperGUI panel;
  captureStdout([&] { panel.SetVolumeRayCastMapper(p.cpu, p.gpu, p.property); });
  action(panel);
  QVERIFY(check(p, panel));
}

void TestObjectPanels::rayCastFunctionsAndTheirNotes()
{
  TestDisplayHost host;
  Pipeline p;
  vtkVolumeRayCastMapperGUI panel;
  int changes = 0;
  // Set before binding, so that a call made by the binding itself would be counted too.
  panel.SetFunctionChangedCallback([&] { ++changes; });
  captureStdout([&] { panel.SetVolumeRayCastMapper(p.cpu, p.gpu, p.property); });

  // Choices VTK no longer has stay chosen, render as the nearest mode, and the panel says so.
  choose(panel.comboBox3, 0);
  // isVisibleTo tells whether the label would show if the panel did, which works without opening a
  // window.
  QVERIFY(panel.noteLabel->isVisibleTo(&panel));
  QVERIFY(panel.noteLabel->text().contains("Classify first"));
  QCOMPARE(p.cpu->GetBlendMode(), int(vtkVolumeMapper::COMPOSITE_BLEND));
  // Composite is still active, so this list is disabled. The choice must be kept and take effect
  // once MIP is chosen on the next line.
  choose(panel.comboBox2, 1);
  choose(panel.comboBox1, 0);
  QCOMPARE(panel.comboBox2->currentIndex(), 1);
  QVERIFY(panel.noteLabel->text().contains("MIP of opacity"));
  QCOMPARE(p.cpu->GetBlendMode(), int(vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND));
  choose(panel.comboBox2, 0);
  // comboBox3 still holds its unsupported choice, but the note covers only the function list of
  // the active mode.
  QVERIFY(panel.noteLabel->isHidden());
  // Of the four choices so far only the one in comboBox1 counts; those in the two function lists
  // and the binding do not.
  QCOMPARE(changes, 1);

  // The iso value typed before choosing the iso-surface is the one it starts with.
  choose(panel.comboBox1, 2);
  typeInto(panel.lineEdit3, "42"); // disabled: nothing typed reaches it
  QCOMPARE(panel.lineEdit3->text(), QString("100"));
  choose(panel.comboBox1, 1);
  QCOMPARE(p.property->GetIsoSurfaceValues()->GetValue(0), 100.0);
  QVERIFY(panel.noteLabel->text().contains("graphics card"));
  // Two more choices in comboBox1, composite and then iso-surface, bring the count from 1 to 3.
  QCOMPARE(changes, 3);

  // A new binding of a mapper set up for iso-surfaces shows them.
  vtkVolumeRayCastMapperGUI again;
  captureStdout([&] { again.SetVolumeRayCastMapper(p.cpu, p.gpu, p.property); });
  // The CPU mapper is on composite at this point, so the iso-surface can be recognised only from
  // the GPU mapper.
  QCOMPARE(again.comboBox1->currentIndex(), 1);
  QCOMPARE(again.lineEdit3->text(), QString("100"));
}

void TestObjectPanels::isoSurfaceWithoutGpuMapperComposites()
{
  TestDisplayHost host;
  Pipeline p;
  vtkVolumeRayCastMapperGUI panel;
  // Only the CPU mapper is passed. Choosing the iso-surface must then do without the GPU mapper
  // and the property, and say so in the note.
  captureStdout([&] { panel.SetVolumeRayCastMapper(p.cpu); });
  choose(panel.comboBox1, 1);
  QCOMPARE(p.cpu->GetBlendMode(), int(vtkVolumeMapper::COMPOSITE_BLEND));
  QVERIFY(panel.noteLabel->text().contains("not available"));
}

// The macro creates the application object that widgets need before any test runs. The moc output
// is included after it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestObjectPanels)
#include "tst_object_panels.moc"
