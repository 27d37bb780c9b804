#pragma once

#include "TestKit.h"
#include "editor/PluginEditor.h"

#include <vector>

namespace qftest
{
// Where the editor tests leave the images they paint, for a person to look at.
inline juce::File artefactFolder()
{
    const juce::File folder (QUILLFERN_TEST_ARTEFACTS);
    folder.createDirectory();
    return folder;
}

// Paints a component (and its children) into an image and writes it as a PNG artefact.
inline juce::Image snapshot (juce::Component& c, const juce::String& name)
{
    auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    auto file = artefactFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}

// A prepared processor with its editor, made the way a host makes it.
struct EditorFixture
{
    EditorFixture()
    {
        p->showWarning = [this] (const juce::String& message)
        { warnings.add (message); };
        open();
    }

    ~EditorFixture() { close(); }

    void open() { editor.reset (dynamic_cast<QuillfernEditor*> (p->createEditorIfNeeded())); }
    void close() { editor.reset(); }

    // Runs the editor's refresh as its timer would.
    void tick (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            editor->timerCallback();
    }

    QuillfernEditor& operator*() { return *editor; }
    QuillfernEditor* operator->() { return editor.get(); }

    PreparedProcessor p;
    std::unique_ptr<QuillfernEditor> editor;
    juce::StringArray warnings;
};

// One item of a built menu, as a person would see it.
struct MenuEntry
{
    juce::String text;
    int id = 0;
    bool enabled = false, ticked = false, separator = false, header = false;
    std::vector<MenuEntry> submenu;
};

inline std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        MenuEntry e { item.text, item.itemID, item.isEnabled, item.isTicked, item.isSeparator, item.isSectionHeader, {} };

        if (item.subMenu != nullptr)
            e.submenu = entriesOf (*item.subMenu);

        entries.push_back (std::move (e));
    }

    return entries;
}

inline const MenuEntry* findEntry (const std::vector<MenuEntry>& entries, const juce::String& text)
{
    for (const auto& e : entries)
        if (e.text == text)
            return &e;

    return nullptr;
}

// A mouse event on `c` at `at` (component coordinates), as the framework would deliver it.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                 juce::Point<float> downAt = {}, bool dragged = false, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                             dragged ? downAt : at, now, clicks, dragged);
}

// A press, optional drag points and release, delivered to the component and, like the
// framework does, to a listener of its mouse events.
inline void click (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                   juce::MouseListener* listener = nullptr)
{
    const auto down = mouseAt (c, at, mods);
    c.mouseDown (down);
    if (listener != nullptr)
        listener->mouseDown (down);

    const auto up = mouseAt (c, at, mods.withoutMouseButtons(), at, false);
    c.mouseUp (up);
    if (listener != nullptr)
        listener->mouseUp (up);
}

inline void drag (juce::Component& c, std::initializer_list<juce::Point<float>> path, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    auto points = std::vector<juce::Point<float>> (path);
    const auto start = points.front();
    c.mouseDown (mouseAt (c, start, mods));

    for (size_t i = 1; i < points.size(); ++i)
        c.mouseDrag (mouseAt (c, points[i], mods, start, true));

    c.mouseUp (mouseAt (c, points.back(), mods.withoutMouseButtons(), start, true));
}

// Clicks the button of that text in the editor's open dialog, and lets the answer arrive.
inline void answerDialog (QuillfernEditor& editor, const juce::String& button)
{
    ASSERT_NE (editor.dialog, nullptr) << "no dialog to answer with " << button;

    for (auto* c : editor.dialog->getChildren())
    {
        if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getButtonText() == button)
        {
            // The click and the answer each arrive as a message; a busy machine may take a while.
            // The answer deletes the dialog (a next one may take its address).
            juce::Component::SafePointer<juce::Component> clicked (editor.dialog.get());
            b->triggerClick();

            for (int waited = 0; clicked != nullptr && waited < 5000; waited += 5)
                runMessageLoop (5);

            EXPECT_EQ (clicked, nullptr) << "the dialog did not take the answer " << button;
            return;
        }
    }

    FAIL() << "the dialog has no button " << button;
}

inline juce::StringArray dialogButtons (QuillfernEditor& editor)
{
    juce::StringArray texts;

    if (editor.dialog != nullptr)
        for (auto* c : editor.dialog->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (c))
                texts.add (b->getButtonText());

    return texts;
}

// A component in a window of its own, fed mouse and key events through its peer as the window
// system delivers them, so that click counting, the framework's repeated moves under a resting
// mouse, and keyboard focus all behave as in real use. Needs a display (Xvfb in the suite).
struct OnScreen
{
    static bool available() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

    explicit OnScreen (juce::Component& c) : component (c)
    {
        component.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        component.setVisible (true);

        // The window takes the display's focus now, so that the window system's focus event is
        // handled here rather than in the middle of a test, where it would hand the keys to the
        // window itself.
        peer().grabFocus();
        runMessageLoop (50);
    }

    ~OnScreen()
    {
        juce::ModifierKeys::currentModifiers = {};
        component.removeFromDesktop();
    }

    juce::ComponentPeer& peer() { return *component.getPeer(); }

    // A point of `target`, in the window's coordinates.
    juce::Point<float> inWindow (juce::Component& target, juce::Point<int> at)
    {
        return component.getLocalPoint (&target, at).toFloat();
    }

    void mouse (juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods)
    {
        juce::ModifierKeys::currentModifiers = mods;
        time += 20;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inWindow (target, at), mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    void move (juce::Component& target, juce::Point<int> at) { mouse (target, at, {}); }

    void click (juce::Component& target, juce::Point<int> at, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
    {
        mouse (target, at, button);
        mouse (target, at, {});
    }

    // X delivers keys only to the focused window. Other tests on the same display take the focus
    // whenever they open a window, so the window gets it back first, as a click on it would, with
    // the component that held it before.
    bool key (const juce::KeyPress& key)
    {
        if (juce::Component::getCurrentlyFocusedComponent() == nullptr)
            peer().handleFocusGain();

        return peer().handleKeyPress (key);
    }

    void type (const juce::String& text)
    {
        for (auto c : text)
            key (juce::KeyPress (c, {}, c));
    }

    juce::Component& component;
    juce::int64 time = juce::Time::currentTimeMillis();
};

inline juce::Colour pixel (const juce::Image& image, juce::Point<int> p) { return image.getPixelAt (p.x, p.y); }

// How many pixels of two images differ at all, outside the `ignored` areas; every pixel when the
// sizes differ.
inline int differingPixels (const juce::Image& a, const juce::Image& b, const juce::RectangleList<int>& ignored = {})
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();

    int differing = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (! ignored.containsPoint ({ x, y }) && a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++differing;

    return differing;
}

// Colours within a small tolerance per channel (antialiasing, rounding of alphas).
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}
} // namespace qftest
