/*
 * Checks a container of Variant values keyed by int id through its public calls: sets, reads,
 * copies, assignment, removal and notification. Hooks and listeners append text lines to a Log the
 * test owns, so one comparison of vectors proves who was called, with what value and in which
 * order. Values are shared between containers while listener lists are not, and several tests
 * depend on that difference. The final boolean of a set or removal decides whether listeners are
 * told.
 */
#include <gtest/gtest.h>

#include "core/PropertyContainer.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using velk::PropertyContainer;

namespace
{
using Log = std::vector<std::string>;

// Records every call as "name:id=text" (or "name:removed id").
class RecordingListener : public PropertyContainer::Listener
{
public:
    // The log is kept by reference, so listeners given the same log write one common sequence, and
    // the log has to outlive them.
    RecordingListener(std::string n, Log& l) : name(std::move(n)), log(l) {}

    void propertyChanged(int id, const Variant& value) override
    {
        // The entry is written before onChange runs. A set made inside the callback therefore logs
        // after the call that caused it, and a callback that throws has still been recorded.
        log.push_back(name + ":" + std::to_string(id) + "=" + value.toString());
        if (onChange)
            onChange(id);
    }

    void propertyRemoved(int id) override { log.push_back(name + ":removed " + std::to_string(id)); }

    std::string name;
    Log& log;
    // Optional reaction, run inside the notification itself; tests use it to edit the listener
    // list, set another property or throw.
    std::function<void(int)> onChange;
};

// An owner that records its own hook.
class Owner : public PropertyContainer
{
public:
    explicit Owner(Log& l) : log(l) {}
    // Writes to the same log as the listeners, which makes the hook's place ahead of them visible.
    void onPropertyChanged(int id, const Variant& value) override
    {
        log.push_back("hook:" + std::to_string(id) + "=" + value.toString());
    }
    Log& log;
};

// A user-defined type with no text form: its announcement is logged with nothing after the equals
// sign, as in "L:3=".
struct Point
{
    int x = 0;
    int y = 0;
};

// Passes only if the read throws a runtime_error with exactly this text. Its checks are non-fatal,
// so the caller goes on to its next read after a failure.
void expectInvalidType(const std::function<void()>& read)
{
    try
    {
        read();
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Variant::get: Invalid type exception.");
    }
}
} // namespace

TEST(PropertyContainer, HookOnEverySetListenersOnlyWhenAsked)
{
    Log log;
    Owner map(log);
    RecordingListener a("A", log), b("B", log);
    map.addListener(&a);
    map.addListener(&b);
    // Registering a listener twice is kept, not merged, so each announced change below reaches A,
    // B and A again.
    map.addListener(&a);

    map.setProperty(1, 5, true);
    map.setProperty(1, 5, true); // an equal value is announced again
    map.setProperty(2, std::string("x"), false);
    map.setProperty(1, Variant(), true);
    EXPECT_EQ(log, (Log{"hook:1=5", "A:1=5", "B:1=5", "A:1=5",      //
                        "hook:1=5", "A:1=5", "B:1=5", "A:1=5",      //
                        "hook:2=x",                                 //
                        "hook:1=", "A:1=", "B:1=", "A:1="}));

    log.clear();
    map.removeListener(&a); // removes every occurrence
    // Three registrations less the two of A leave one.
    EXPECT_EQ(map.getNumListeners(), 1u);
    // The value was set quietly, yet this call runs both the hook and the listener with the stored
    // "x".
    map.notifyPropertyChange(2);
    map.notifyPropertyChange(42); // no entry: nothing to announce
    EXPECT_EQ(log, (Log{"hook:2=x", "B:2=x"}));
}

TEST(PropertyContainer, StoredValuesAreShared)
{
    PropertyContainer map;
    Variant mine(1);
    map.setProperty(3, mine, false);
    // The entry and this variable refer to one value, so editing the variable in place changes
    // what the map returns. The text is parsed as the held type: "2" becomes the int 2.
    mine.fromString("2");
    EXPECT_EQ(map.getProperty<int>(3, 0), 2);

    PropertyContainer copy(map);
    copy.getProperty<int>(3) = 7; // in place: seen by every map that shares it
    EXPECT_EQ(map.getProperty<int>(3, 0), 7);
    EXPECT_EQ(mine.get<int>(), 7);

    copy.setProperty(3, 8, false); // a new value replaces only the copy's share
    EXPECT_EQ(map.getProperty<int>(3, 0), 7);
    EXPECT_EQ(copy.getProperty<int>(3, 0), 8);

    PropertyContainer assigned;
    assigned = map;
    // Assignment shares values just as copy construction does, so an edit in place through one map
    // shows in the other.
    assigned.getVariant(3).fromString("9");
    EXPECT_EQ(map.getProperty<int>(3, 0), 9);
}

TEST(PropertyContainer, ReadsWithDefault)
{
    PropertyContainer map;
    map.setProperty(1, 0.5f, false);
    map.setProperty(2, 4, false);
    map.setProperty(3, Variant(), false);
    map.setProperty(4, "text", false);

    struct Case
    {
        int id;
        int expected;
    };
    // Only id 2 holds an int. Id 1 holds a float, id 3 an empty value and id 99 has no entry, and
    // those three fall back to 5.
    for (const Case& c : {Case{1, 5}, Case{2, 4}, Case{3, 5}, Case{99, 5}})
    {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(map.getProperty<int>(c.id, 5), c.expected);
    }
    EXPECT_EQ(map.getProperty<float>(1, 0.0f), 0.5f);
    EXPECT_EQ(map.getProperty<double>(1, -1.0), -1.0); // float is not read as double
    EXPECT_EQ(map.getProperty<std::string>(4, "none"), "text");
    EXPECT_EQ(map.getProperty(4, "none"), "text");
    // Id 2 holds the int 4, which is not turned into the text "4"; the default comes back instead.
    EXPECT_EQ(map.getProperty(2, "none"), "none");
    // An entry holding an empty value still counts as present, unlike an id that was not set.
    EXPECT_TRUE(map.hasProperty(3));
    EXPECT_FALSE(map.hasProperty(99));
    EXPECT_TRUE(map.getVariant(99).isEmpty());
}

TEST(PropertyContainer, ReadsWithoutDefaultThrowForMissingEmptyOrOtherType)
{
    PropertyContainer map;
    map.setProperty(1, 0.5f, false);
    map.setProperty(2, Variant(), false);
    map.setProperty(3, Point{1, 2}, false);
    // Selects the const overload, which has to throw in the same cases as the other one.
    const PropertyContainer& constMap = map;

    expectInvalidType([&] { (void)map.getProperty<int>(99); });
    expectInvalidType([&] { (void)map.getProperty<int>(1); });
    expectInvalidType([&] { (void)map.getProperty<double>(1); });
    expectInvalidType([&] { (void)map.getProperty<int>(2); });
    expectInvalidType([&] { (void)constMap.getProperty<int>(99); });
    expectInvalidType([&] { (void)constMap.getProperty<int>(1); });

    // A change through the reference is not announced until asked for.
    Log log;
    RecordingListener l("L", log);
    map.addListener(&l);
    // The caller gets a plain reference, so the map cannot notice this write.
    map.getProperty<Point>(3).y = 9;
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(constMap.getProperty<Point>(3).y, 9);
    map.notifyPropertyChange(3);
    EXPECT_EQ(log, Log{"L:3="});
}

TEST(PropertyContainer, CopyDoesNotCarryListeners)
{
    Log log;
    RecordingListener original("O", log), own("C", log);
    PropertyContainer map;
    map.addListener(&original);
    map.setProperty(1, 1, false);

    {
        PropertyContainer copy(map);
        EXPECT_EQ(copy.getNumListeners(), 0u);
        copy.setProperty(1, 2, true);
        EXPECT_TRUE(log.empty());

        // Assignment shares the values but keeps the target's own listeners.
        copy.addListener(&own);
        // Replaces the 2 stored in the copy under id 1 with the source's 1, which the last check
        // of this block reads back.
        copy = map;
        EXPECT_TRUE(log.empty()); // assignment tells nobody
        copy.setProperty(2, 3, true);
        EXPECT_EQ(log, Log{"C:2=3"});
        EXPECT_EQ(copy.getProperty<int>(1, 0), 1);
    }

    log.clear();
    // The set made on the copy and the copy's destruction leave this map's own listener
    // registered.
    map.setProperty(1, 4, true);
    EXPECT_EQ(log, Log{"O:1=4"});
}

TEST(PropertyContainer, ListenersMayChangeTheListDuringANotification)
{
    Log log;
    PropertyContainer map;
    RecordingListener a("A", log), b("B", log), c("C", log), late("Late", log);

    // A removes itself, B removes C (still ahead in the list) and adds Late.
    a.onChange = [&](int) { map.removeListener(&a); };
    b.onChange = [&](int) {
        map.removeListener(&c);
        map.addListener(&late);
        b.onChange = nullptr;
    };
    map.addListener(&a);
    map.addListener(&b);
    map.addListener(&c);
    // A's second registration sits at the end, so removing A during its first call must also
    // cancel the later one.
    map.addListener(&a);

    map.setProperty(1, 1, true);
    // C and the second A are gone before their turn comes. Late joined during the round, so it
    // hears nothing until the next set.
    EXPECT_EQ(log, (Log{"A:1=1", "B:1=1"}));
    EXPECT_EQ(map.getNumListeners(), 2u);

    log.clear();
    map.setProperty(1, 2, true);
    EXPECT_EQ(log, (Log{"B:1=2", "Late:1=2"}));
}

TEST(PropertyContainer, NestedSetsAndThrowingListeners)
{
    Log log;
    PropertyContainer map;
    RecordingListener a("A", log), b("B", log), c("C", log);
    // A set from inside a callback notifies in full before the outer round goes on.
    a.onChange = [&](int id) {
        // The nested set of id 2 calls A again; without this test A would set id 2 from inside
        // itself without end.
        if (id == 1)
        {
            map.setProperty(2, 20, true);
            map.removeListener(&a);
        }
    };
    map.addListener(&a);
    map.addListener(&b);
    map.setProperty(1, 10, true);
    // A hears 1, then its nested set tells A and B about 2, and only then does B hear about 1,
    // although A has removed itself by that time.
    EXPECT_EQ(log, (Log{"A:1=10", "A:2=20", "B:2=20", "B:1=10"}));

    // A throwing listener leaves the value stored and later listeners untold,
    // and the map keeps working.
    log.clear();
    b.onChange = [](int) { throw std::logic_error("listener failed"); };
    map.addListener(&c);
    EXPECT_THROW(map.setProperty(3, 30, true), std::logic_error);
    EXPECT_EQ(log, Log{"B:3=30"});
    EXPECT_EQ(map.getProperty<int>(3, 0), 30);
    map.removeListener(&b);
    log.clear();
    map.setProperty(3, 31, true);
    EXPECT_EQ(log, Log{"C:3=31"});
}

TEST(PropertyContainer, CopyPropertiesFromAndEnsurePropertyType)
{
    PropertyContainer source;
    for (int id = 1; id <= 4; ++id)
        source.setProperty(id, id * 10, false);

    struct Case
    {
        const char* name;
        PropertyContainer::CopyMode mode;
        std::set<int> ids;
        Log announced;
        int valueOf3;
    };
    // The ids are given out of order, but the set sorts them, so announcements rise by id. Id 9 is
    // missing in the source and is skipped; id 2 is not asked for and must not appear.
    const std::vector<Case> cases = {
        {"overwrite", PropertyContainer::Overwrite, {4, 3, 1, 9}, {"1=10", "3=30", "4=40"}, 30},
        {"keep existing", PropertyContainer::KeepExisting, {4, 3, 1, 9}, {"1=10", "4=40"}, -3},
        {"no ids", PropertyContainer::Overwrite, {}, {}, -3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Log log;
        RecordingListener l("", log);
        PropertyContainer target;
        target.setProperty(3, -3, false);
        target.addListener(&l);
        target.copyPropertiesFrom(source, c.ids, c.mode);
        Log announced;
        // The listener's name is empty, so an entry reads ":1=10" and dropping one character
        // leaves "1=10".
        for (const auto& entry : log)
            announced.push_back(entry.substr(1));
        EXPECT_EQ(announced, c.announced);
        // With KeepExisting the target's -3 survives, and id 3 is not announced either.
        EXPECT_EQ(target.getProperty<int>(3, 0), c.valueOf3);
        EXPECT_FALSE(target.hasProperty(2));
    }

    // Copied values are shared with the source.
    PropertyContainer target;
    target.copyPropertiesFrom(source, {2}, PropertyContainer::Overwrite);
    target.getProperty<int>(2) = 21;
    EXPECT_EQ(source.getProperty<int>(2, 0), 21);

    Log log;
    RecordingListener l("L", log);
    target.addListener(&l);
    // The entry holds an int although a string is asked for: presence alone decides, and no
    // announcement follows.
    target.ensurePropertyType<std::string>(2, "default"); // present: left as it is
    target.ensurePropertyType<std::string>(5, "default");
    EXPECT_EQ(target.getProperty<int>(2, 0), 21);
    EXPECT_EQ(target.getProperty<std::string>(5, ""), "default");
    EXPECT_EQ(log, Log{"L:5=default"});
}

TEST(PropertyContainer, OnlyRemovePropertyTellsPropertyRemoved)
{
    Log log;
    RecordingListener l("L", log);
    PropertyContainer map;
    map.addListener(&l);
    map.setProperty(1, 1, true);
    // Storing an empty value is a change like any other; the entry remains.
    map.setProperty(1, Variant(), true);
    map.notifyPropertyChange(1);
    PropertyContainer other;
    // The source has no id 1, so nothing is copied, and the target's entry is not removed to
    // match.
    map.copyPropertiesFrom(other, {1}, PropertyContainer::Overwrite);
    map = other;
    map.removeListener(&l);
    for (const auto& entry : log)
        EXPECT_EQ(entry.find("removed"), std::string::npos) << entry;
    EXPECT_FALSE(map.hasProperty(1)); // assignment took the other map's (empty) entries

    // removeProperty erases the entry and tells the listeners, when asked.
    log.clear();
    map.addListener(&l);
    map.setProperty(2, 2, false);
    map.setProperty(3, 3, false);
    EXPECT_TRUE(map.removeProperty(2, true));
    EXPECT_TRUE(map.removeProperty(3, false));
    // A missing id returns false and stays silent even though notification was requested.
    EXPECT_FALSE(map.removeProperty(4, true)) << "nothing to remove";
    map.removeListener(&l);
    EXPECT_EQ(log, Log{"L:removed 2"});
    EXPECT_FALSE(map.hasProperty(2));
    EXPECT_FALSE(map.hasProperty(3));
}

TEST(PropertyContainer, LogarithmicValueMapping)
{
    auto mapping = std::make_shared<velk::LogarithmicValueMapping>();
    // The scale is base ten: 1000 maps to 3, and -2 maps back to 0.01.
    EXPECT_DOUBLE_EQ(mapping->forward(1000.0), 3.0);
    EXPECT_DOUBLE_EQ(mapping->inverse(-2.0), 0.01);
    // Input outside the logarithm's domain is not clamped: zero gives minus infinity and a
    // negative number gives NaN.
    EXPECT_EQ(mapping->forward(0.0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(mapping->forward(-1.0)));
    EXPECT_FALSE(mapping->needsMirroredNegatives());

    // Stored in a map as a shared base pointer.
    PropertyContainer map;
    // The cast fixes the stored type as a pointer to the base. Reads match that exact type, so
    // asking for the derived pointer below yields the default, even though the object is of the
    // derived class.
    map.setProperty(2, std::shared_ptr<velk::BaseValueMapping>(mapping), false);
    auto read = map.getProperty<std::shared_ptr<velk::BaseValueMapping>>(2, nullptr);
    EXPECT_EQ(read.get(), mapping.get());
    EXPECT_EQ(map.getProperty<std::shared_ptr<velk::LogarithmicValueMapping>>(2, nullptr), nullptr);
}
