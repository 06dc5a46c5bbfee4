// The scene graph (hierarchy links, matrices, item lists, projections) and the scene file
// loader, fed with small files built by the scene writer.

#include "Scene.hpp"
#include "write_scene.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Transform = Scene::Transform;

::testing::AssertionResult near_matrix(glm::mat4 const &got, glm::mat4 const &want, float tolerance = 1e-5f) {
	for (int c = 0; c < 4; ++c) {
		for (int r = 0; r < 4; ++r) {
			// The test is written as a negated <=, so a NaN entry fails as well; the indices run
			// column first, then row, as glm stores matrices.
			if (!(std::abs(got[c][r] - want[c][r]) <= tolerance)) {
				return ::testing::AssertionFailure() << "entry [" << c << "][" << r << "] is " << got[c][r] << ", expected " << want[c][r];
			}
		}
	}
	return ::testing::AssertionSuccess();
}

// Children of p in order, read backwards from last_child; also checks the forward links agree.
std::string children_of(Transform const *p) {
	std::vector<Transform const *> reversed;
	// The walk goes backwards from last_child along prev_sibling, so only the backward links and
	// the parent pointers are checked here.
	for (Transform const *c = p->last_child; c != nullptr; c = c->prev_sibling) {
		EXPECT_EQ(c->parent, p) << c->name;
		reversed.push_back(c);
	}
	std::string names;
	Transform const *expected_next = nullptr;
	// reversed runs from the last child to the first, so the last child must have no next sibling,
	// and each earlier child's next_sibling must be the child that followed it in the walk.
	for (Transform const *c : reversed) {
		EXPECT_EQ(c->next_sibling, expected_next) << c->name;
		expected_next = c;
	}
	for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) names += (*it)->name;
	return names;
}

// Walks an item list from its head, checking every back link on the way.
template <typename T>
std::vector<T *> walk_list(T *const &head) {
	std::vector<T *> items;
	// link tracks the pointer that holds the current item: the head for the first item, and the
	// previous item's alloc_next after that. Each item's alloc_prev_next must point at that same
	// pointer.
	T *const *link = &head;
	for (T *item = head; item != nullptr; item = item->alloc_next) {
		EXPECT_EQ(item->alloc_prev_next, link);
		items.push_back(item);
		link = &item->alloc_next;
	}
	return items;
}

// ---- Hierarchy ----

struct Attach {
	char node;
	// '-' stands for a null parent, which detaches the node and makes it a root.
	char parent; // '-' for null
	// A null before appends the node after the current last child.
	char before; // '-' for null
};

struct AttachCase {
	char const *what;
	std::vector<Attach> steps;
	std::map<char, std::string> children; // expected child order of each listed node
	std::string roots; // nodes expected to have no parent
};

TEST(SceneGraph, AttachToParentKeepsSiblingOrder) {
	std::vector<AttachCase> const cases = {
		{"appending three children keeps them in order",
			{{'a', 'p', '-'}, {'b', 'p', '-'}, {'c', 'p', '-'}}, {{'p', "abc"}}, "p"},
		{"inserting before the first child makes a new first child",
			{{'a', 'p', '-'}, {'b', 'p', '-'}, {'c', 'p', 'a'}}, {{'p', "cab"}}, "p"},
		{"inserting before a middle child",
			{{'a', 'p', '-'}, {'b', 'p', '-'}, {'c', 'p', 'b'}}, {{'p', "acb"}}, "p"},
		{"re-attaching the last child to null moves last_child back",
			{{'a', 'p', '-'}, {'b', 'p', '-'}, {'c', 'p', '-'}, {'c', '-', '-'}}, {{'p', "ab"}, {'c', ""}}, "pc"},
		{"re-attaching the middle child to null joins its neighbours",
			{{'a', 'p', '-'}, {'b', 'p', '-'}, {'c', 'p', '-'}, {'b', '-', '-'}}, {{'p', "ac"}}, "pb"},
		{"re-attaching the only child to null empties the parent",
			{{'a', 'p', '-'}, {'a', '-', '-'}}, {{'p', ""}}, "pa"},
		{"moving a child to another parent",
			{{'a', 'p', '-'}, {'b', 'p', '-'}, {'q', 'p', '-'}, {'a', 'q', '-'}}, {{'p', "bq"}, {'q', "a"}}, "p"},
		{"moving a child before a sibling in the same parent",
			{{'a', 'p', '-'}, {'b', 'p', '-'}, {'c', 'p', '-'}, {'c', 'p', 'a'}}, {{'p', "cab"}}, "p"},
		{"moving the first child to the end of the same parent",
			{{'a', 'p', '-'}, {'b', 'p', '-'}, {'c', 'p', '-'}, {'a', 'p', '-'}}, {{'p', "bca"}}, "p"},
	};
	for (AttachCase const &test : cases) {
		SCOPED_TRACE(test.what);
		Scene scene;
		std::map<char, Transform *> nodes;
		// Every case starts from the same five fresh nodes; p and q serve as parents, and a, b and
		// c as children.
		for (char name : std::string("pqabc")) {
			nodes[name] = scene.add_transform();
			nodes[name]->name = std::string(1, name);
		}
		auto node = [&nodes](char name) { return name == '-' ? nullptr : nodes.at(name); };
		// Steps run in order, so a later step can move a node that an earlier step attached.
		for (Attach const &step : test.steps) node(step.node)->attach_to_parent(node(step.parent), node(step.before));
		for (auto const &[parent, expected] : test.children) EXPECT_EQ(children_of(node(parent)), expected) << parent;
		for (char root : test.roots) {
			Transform const *t = node(root);
			EXPECT_EQ(t->parent, nullptr) << root;
			EXPECT_EQ(t->prev_sibling, nullptr) << root;
			EXPECT_EQ(t->next_sibling, nullptr) << root;
		}
		// check_links runs on every node, including nodes that were never attached.
		for (auto const &[name, t] : nodes) t->check_links();
	}
}

TEST(SceneGraphDeathTest, AttachBeforeAForeignNodeIsAssertionFailure) {
	Scene scene;
	Transform *p = scene.add_transform();
	Transform *q = scene.add_transform();
	Transform *a = scene.add_transform();
	Transform *b = scene.add_transform();
	a->attach_to_parent(p);
	// The pattern is a regular expression, so the pipes and parentheses of the asserted condition
	// are escaped. Inserting before a node that belongs to a different parent has to abort.
	EXPECT_DEATH(b->attach_to_parent(q, a), "before == nullptr \\|\\| \\(new_parent != nullptr && before->parent == new_parent\\)");
	// With a null parent, any non-null before fails the first half of the same condition.
	EXPECT_DEATH(b->attach_to_parent(nullptr, a), "before == nullptr");
}

// ---- Matrices ----

glm::quat axis_angle(float degrees, glm::vec3 axis) {
	return glm::angleAxis(glm::radians(degrees), glm::normalize(axis));
}

TEST(SceneGraph, LocalToParentAppliesScaleThenRotationThenTranslation) {
	Scene scene;
	Transform *t = scene.add_transform();
	t->position = glm::vec3(1.0f, 2.0f, 3.0f);
	t->rotation = axis_angle(90.0f, glm::vec3(0.0f, 0.0f, 1.0f));
	t->scale = glm::vec3(2.0f, 3.0f, 4.0f);
	// Worked through: (1,0,0) is scaled to (2,0,0), rotated by 90° about z to (0,2,0), then moved
	// by (1,2,3) to (1,4,3). For y, (0,3,0) becomes (-3,0,0) and then (-2,2,3).
	glm::vec4 const x = t->local_to_parent() * glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
	glm::vec4 const y = t->local_to_parent() * glm::vec4(0.0f, 1.0f, 0.0f, 1.0f);
	// w = 0 makes this a direction, so the translation is dropped and only the scaling by 4 shows.
	glm::vec4 const z = t->local_to_parent() * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
	EXPECT_NEAR(x.x, 1.0f, 1e-5f); EXPECT_NEAR(x.y, 4.0f, 1e-5f); EXPECT_NEAR(x.z, 3.0f, 1e-5f);
	EXPECT_NEAR(y.x, -2.0f, 1e-5f); EXPECT_NEAR(y.y, 2.0f, 1e-5f); EXPECT_NEAR(y.z, 3.0f, 1e-5f);
	EXPECT_NEAR(z.x, 0.0f, 1e-5f); EXPECT_NEAR(z.y, 0.0f, 1e-5f); EXPECT_NEAR(z.z, 4.0f, 1e-5f);
}

TEST(SceneGraph, ParentToLocalMapsZeroScaleToZero) {
	Scene scene;
	Transform *t = scene.add_transform();
	t->scale = glm::vec3(2.0f, 0.0f, 4.0f);
	glm::mat4 const m = t->parent_to_local();
	// On each axis the inverse scale is 1/s, except where s is zero; there the matrix gets zero in
	// place of infinity.
	EXPECT_TRUE(near_matrix(m, glm::mat4(glm::vec4(0.5f, 0, 0, 0), glm::vec4(0, 0, 0, 0), glm::vec4(0, 0, 0.25f, 0), glm::vec4(0, 0, 0, 1))));

	// With a translation too the matrix stays finite, and the flattened axis maps to 0.
	t->position = glm::vec3(4.0f, 6.0f, 8.0f);
	// (5,7,9) minus the position (4,6,8) leaves (1,1,1), and scaling by (0.5, 0, 0.25) gives (0.5,
	// 0, 0.25).
	glm::vec4 const p = t->parent_to_local() * glm::vec4(5.0f, 7.0f, 9.0f, 1.0f);
	EXPECT_NEAR(p.x, 0.5f, 1e-6f);
	EXPECT_EQ(p.y, 0.0f);
	EXPECT_NEAR(p.z, 0.25f, 1e-6f);
}

struct Pose {
	glm::vec3 position;
	glm::quat rotation;
	glm::vec3 scale;
};

TEST(SceneGraph, WorldMatricesComposeThroughTheHierarchy) {
	struct Case {
		char const *what;
		std::vector<Pose> chain; // root first
	};
	std::vector<Case> const cases = {
		{"a root alone", {{glm::vec3(1, 2, 3), axis_angle(30.0f, glm::vec3(1, 0, 0)), glm::vec3(2, 2, 2)}}},
		{"three levels with mixed rotations and non-uniform scales", {
			{glm::vec3(10, 0, -5), axis_angle(90.0f, glm::vec3(0, 0, 1)), glm::vec3(1, 2, 3)},
			{glm::vec3(0, 1, 0), axis_angle(-45.0f, glm::vec3(1, 1, 0)), glm::vec3(0.5f, 0.5f, 4)},
			{glm::vec3(-2, 3, 1), axis_angle(170.0f, glm::vec3(0, 1, 1)), glm::vec3(3, 1, 0.25f)},
		}},
		{"negative scale", {
			{glm::vec3(0, 0, 1), axis_angle(10.0f, glm::vec3(0, 1, 0)), glm::vec3(-1, 1, 1)},
			{glm::vec3(1, 1, 1), glm::quat(1, 0, 0, 0), glm::vec3(2, -3, 1)},
		}},
	};
	for (Case const &test : cases) {
		SCOPED_TRACE(test.what);
		Scene scene;
		Transform *parent = nullptr;
		glm::mat4 expected_local_to_world(1.0f);
		for (Pose const &pose : test.chain) {
			Transform *t = scene.add_transform();
			t->position = pose.position;
			t->rotation = pose.rotation;
			t->scale = pose.scale;
			t->attach_to_parent(parent);
			// The expected value is always built as the parent's world matrix times this node's
			// local matrix, so each level tests one more step of the composition.
			expected_local_to_world = (parent ? parent->local_to_world() : glm::mat4(1.0f)) * t->local_to_parent();
			EXPECT_TRUE(near_matrix(t->local_to_world(), expected_local_to_world, 1e-4f));
			// The looser 1e-4 tolerance allows for rounding that builds up over three levels with
			// scales of 4 and 0.25.
			EXPECT_TRUE(near_matrix(t->world_to_local() * t->local_to_world(), glm::mat4(1.0f), 1e-4f));
			EXPECT_TRUE(near_matrix(t->parent_to_local() * t->local_to_parent(), glm::mat4(1.0f), 1e-5f));
			parent = t;
		}
	}
}

TEST(SceneGraph, SetLocalToParentRecoversTheTransform) {
	std::vector<Pose> const poses = {
		{glm::vec3(0, 0, 0), glm::quat(1, 0, 0, 0), glm::vec3(1, 1, 1)},
		{glm::vec3(1, -2, 3), axis_angle(90.0f, glm::vec3(0, 0, 1)), glm::vec3(2, 3, 4)},
		{glm::vec3(-7, 0.5f, 2), axis_angle(135.0f, glm::vec3(1, 2, -1)), glm::vec3(0.1f, 1, 10)},
		{glm::vec3(0, 0, -1), axis_angle(179.0f, glm::vec3(1, 0, 0)), glm::vec3(1, 1, 1)},
	};
	for (Pose const &pose : poses) {
		Scene scene;
		Transform *source = scene.add_transform();
		source->position = pose.position;
		source->rotation = pose.rotation;
		source->scale = pose.scale;
		Transform *t = scene.add_transform();
		// A fresh transform takes the source's matrix; the decomposition has to bring back the
		// same position, scale and rotation. The 179° pose tests a rotation close to a half turn.
		t->set_local_to_parent(source->local_to_parent());
		for (int i = 0; i < 3; ++i) {
			EXPECT_NEAR(t->position[i], pose.position[i], 1e-5f);
			EXPECT_NEAR(t->scale[i], pose.scale[i], 1e-5f);
		}
		// q and -q are the same rotation.
		EXPECT_NEAR(std::abs(glm::dot(t->rotation, pose.rotation)), 1.0f, 1e-5f);
		EXPECT_TRUE(near_matrix(t->local_to_parent(), source->local_to_parent(), 1e-5f));
	}
}

TEST(SceneGraph, SetLocalToParentLeavesTheTransformAloneWhenTheMatrixCannotBeDecomposed) {
	glm::mat4 zero_corner(1.0f);
	// With a zero bottom-right entry the matrix cannot be divided through by w.
	zero_corner[3][3] = 0.0f;
	glm::mat4 flat_axis = glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 1.0f));
	flat_axis[3] = glm::vec4(5.0f, 5.0f, 5.0f, 1.0f);
	// Each of the three matrices is fed to a freshly set pose, and all three fields must stay
	// exactly as they were.
	for (glm::mat4 const &m : {zero_corner, flat_axis, glm::mat4(0.0f)}) {
		Scene scene;
		Transform *t = scene.add_transform();
		t->position = glm::vec3(1, 2, 3);
		t->rotation = axis_angle(20.0f, glm::vec3(0, 1, 0));
		t->scale = glm::vec3(4, 5, 6);
		Pose const before{t->position, t->rotation, t->scale};
		t->set_local_to_parent(m);
		EXPECT_EQ(t->position, before.position);
		EXPECT_EQ(t->rotation, before.rotation);
		EXPECT_EQ(t->scale, before.scale);
	}
}

// ---- Items and lists ----

TEST(SceneGraph, FreshItemsHaveTheirDefaults) {
	Scene scene;
	EXPECT_EQ(scene.first_transform, nullptr);
	EXPECT_EQ(scene.first_object, nullptr);
	EXPECT_EQ(scene.first_lamp, nullptr);
	EXPECT_EQ(scene.first_camera, nullptr);

	Transform *t = scene.add_transform();
	EXPECT_EQ(t->name, "");
	EXPECT_EQ(t->position, glm::vec3(0.0f));
	EXPECT_EQ(t->rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
	EXPECT_EQ(t->scale, glm::vec3(1.0f));
	EXPECT_TRUE(t->parent == nullptr && t->last_child == nullptr && t->prev_sibling == nullptr && t->next_sibling == nullptr);

	Scene::Camera const *camera = scene.add_camera(t);
	EXPECT_EQ(camera->transform, t);
	EXPECT_FLOAT_EQ(camera->fovy, glm::radians(60.0f));
	EXPECT_EQ(camera->aspect, 1.0f);
	EXPECT_EQ(camera->near, 0.01f);

	Scene::Lamp const *lamp = scene.add_lamp(t);
	EXPECT_EQ(lamp->transform, t);
	EXPECT_EQ(lamp->type, 'p');
	EXPECT_EQ(lamp->energy, glm::vec3(1.0f));
	EXPECT_FLOAT_EQ(lamp->spot_fov, glm::radians(45.0f));
	EXPECT_EQ(lamp->near, 0.1f);
	EXPECT_EQ(lamp->far, 100.0f);

	Scene::Object const *object = scene.add_object(t);
	EXPECT_EQ(object->transform, t);
	// All entries of programs are checked, so every slot starts with no program, no VAO, uniform
	// locations of -1, no callback and no textures.
	for (Scene::Object::ProgramSetup const &setup : object->programs) {
		EXPECT_EQ(setup.program, 0u);
		EXPECT_EQ(setup.vao, 0u);
		EXPECT_EQ(setup.start, 0u);
		EXPECT_EQ(setup.count, 0u);
		EXPECT_EQ(setup.object_to_clip_location, -1);
		EXPECT_EQ(setup.object_to_light_location, -1);
		EXPECT_EQ(setup.normal_to_light_location, -1);
		EXPECT_FALSE(setup.before_draw);
		EXPECT_EQ(setup.textures, (std::array<uint32_t, 4>{0, 0, 0, 0}));
	}
}

TEST(SceneGraph, ListsRunNewestFirstAndSurviveRemovals) {
	Scene scene;
	Transform *a = scene.add_transform();
	Transform *b = scene.add_transform();
	Transform *c = scene.add_transform();
	// Each add goes in at the head, so the list runs from the newest item back to the oldest.
	EXPECT_EQ(walk_list(scene.first_transform), (std::vector<Transform *>{c, b, a}));

	scene.remove_transform(b); // middle
	EXPECT_EQ(walk_list(scene.first_transform), (std::vector<Transform *>{c, a}));
	// An item added after a removal still goes in at the head.
	Transform *d = scene.add_transform();
	EXPECT_EQ(walk_list(scene.first_transform), (std::vector<Transform *>{d, c, a}));
	scene.remove_transform(d); // head
	EXPECT_EQ(walk_list(scene.first_transform), (std::vector<Transform *>{c, a}));
	scene.remove_transform(a); // tail
	EXPECT_EQ(walk_list(scene.first_transform), (std::vector<Transform *>{c}));
	scene.remove_transform(c);
	EXPECT_EQ(scene.first_transform, nullptr);

	// The other three kinds share the same list code; one pass each over add and remove.
	Transform *t = scene.add_transform();
	Scene::Object *o1 = scene.add_object(t);
	Scene::Object *o2 = scene.add_object(t);
	Scene::Object *o3 = scene.add_object(t);
	scene.remove_object(o2);
	EXPECT_EQ(walk_list(scene.first_object), (std::vector<Scene::Object *>{o3, o1}));
	Scene::Lamp *l1 = scene.add_lamp(t);
	Scene::Lamp *l2 = scene.add_lamp(t);
	scene.remove_lamp(l2);
	EXPECT_EQ(walk_list(scene.first_lamp), (std::vector<Scene::Lamp *>{l1}));
	Scene::Camera *c1 = scene.add_camera(t);
	Scene::Camera *c2 = scene.add_camera(t);
	scene.remove_camera(c1);
	EXPECT_EQ(walk_list(scene.first_camera), (std::vector<Scene::Camera *>{c2}));
	// The scene's destructor removes the rest, items before the transform they point at.
}

TEST(SceneGraphDeathTest, NullItemsAreAssertionFailures) {
	struct Case {
		std::function<void(Scene &)> call;
		char const *message;
	};
	std::vector<Case> const cases = {
		{[](Scene &s) { s.add_object(nullptr); }, "Scene::Object must be attached to a transform."},
		{[](Scene &s) { s.add_lamp(nullptr); }, "Scene::Lamp must be attached to a transform."},
		{[](Scene &s) { s.add_camera(nullptr); }, "Scene::Camera must be attached to a transform."},
		{[](Scene &s) { s.remove_transform(nullptr); }, "It is invalid to delete a null scene object \\[yes this is different than 'delete'\\]"},
		{[](Scene &s) { s.remove_camera(nullptr); }, "It is invalid to delete a null scene object"},
	};
	for (Case const &test : cases) {
		Scene scene;
		// Each call gets its own scene, and the message pattern must match what the process prints
		// as it dies.
		EXPECT_DEATH(test.call(scene), test.message);
	}
}

// ---- Projections ----

TEST(SceneGraph, CameraProjectionIsInfinitePerspective) {
	struct Case {
		float fovy_degrees, aspect, near;
		float x_scale, y_scale; // expected [0][0] and [1][1]
	};
	std::vector<Case> const cases = {
		{90.0f, 1.0f, 0.01f, 1.0f, 1.0f},
		{90.0f, 2.0f, 0.5f, 0.5f, 1.0f},
		{60.0f, 1.6f, 2.0f, 1.0f / (1.6f * std::tan(glm::radians(30.0f))), 1.0f / std::tan(glm::radians(30.0f))},
	};
	for (Case const &test : cases) {
		Scene scene;
		Scene::Camera *camera = scene.add_camera(scene.add_transform());
		camera->fovy = glm::radians(test.fovy_degrees);
		camera->aspect = test.aspect;
		camera->near = test.near;
		glm::mat4 expected(0.0f);
		expected[0][0] = test.x_scale;
		expected[1][1] = test.y_scale;
		expected[2][2] = -1.0f;
		expected[2][3] = -1.0f;
		// With no far plane, [2][2] is fixed at -1, and near shows up only in [3][2] as -2 × near.
		expected[3][2] = -2.0f * test.near;
		EXPECT_TRUE(near_matrix(camera->projection(), expected)) << test.fovy_degrees << " " << test.aspect;
	}
}

TEST(SceneGraph, LampProjectionIsSquarePerspective) {
	struct Case {
		float spot_fov_degrees, near, far;
		float scale, z_scale, z_offset; // expected [0][0] = [1][1], [2][2], [3][2]
	};
	std::vector<Case> const cases = {
		{90.0f, 1.0f, 3.0f, 1.0f, -2.0f, -3.0f},
		{45.0f, 0.1f, 100.0f, 1.0f / std::tan(glm::radians(22.5f)), -100.1f / 99.9f, -20.0f / 99.9f},
	};
	for (Case const &test : cases) {
		Scene scene;
		Scene::Lamp *lamp = scene.add_lamp(scene.add_transform());
		lamp->spot_fov = glm::radians(test.spot_fov_degrees);
		lamp->near = test.near;
		lamp->far = test.far;
		glm::mat4 expected(0.0f);
		expected[0][0] = test.scale;
		expected[1][1] = test.scale;
		expected[2][2] = test.z_scale;
		expected[2][3] = -1.0f;
		expected[3][2] = test.z_offset;
		// Both scales use spot_fov, so the lamp's frustum is always square.
		EXPECT_TRUE(near_matrix(lamp->projection(), expected)) << test.spot_fov_degrees;
	}
}

// ---- Scene file ----

std::string fixture_path(std::string const &tag = "") {
	::testing::TestInfo const *info = ::testing::UnitTest::GetInstance()->current_test_info();
	// Each test writes its own file, named after its suite, its name and an optional tag, so tests
	// never share a fixture file.
	return std::string(MAROVANE_TEST_TMP) + "/Scene_" + info->test_suite_name() + "_" + info->name() + tag + ".scene";
}

// The message of the exception load throws, or "" when it loads.
std::string load_error(Scene &scene, std::string const &path, Scene::OnMesh const &on_mesh = nullptr) {
	// Only std::runtime_error is turned into a message; any other exception still leaves the test.
	try {
		scene.load(path, on_mesh);
	} catch (std::runtime_error const &e) {
		return e.what();
	}
	return "";
}

std::vector<std::string> transform_names(Scene const &scene) {
	std::vector<std::string> names;
	// The names follow the allocation list, so they come newest first.
	for (Transform const *t = scene.first_transform; t != nullptr; t = t->alloc_next) names.push_back(t->name);
	return names;
}

Transform *find(Scene const &scene, std::string const &name) {
	for (Transform *t = scene.first_transform; t != nullptr; t = t->alloc_next) {
		// With duplicate names, the newest transform of that name is found.
		if (t->name == name) return t;
	}
	return nullptr;
}

// A small level: two roots, a child with a grandchild, meshes, a camera and a sun.
SceneFileData small_level() {
	SceneFileData data;
	uint32_t const world = data.add_transform("World");
	// glm::quat takes w first, so this rotation is w 0.5, x 0.5, y -0.5, z 0.5.
	uint32_t const body = data.add_transform("Body", world, glm::vec3(1, 2, 3), glm::quat(0.5f, 0.5f, -0.5f, 0.5f), glm::vec3(2, 2, 2));
	uint32_t const head = data.add_transform("Head", body, glm::vec3(0, 0, 1.5f));
	uint32_t const arm = data.add_transform("Arm", world);
	// NoParent marks a root record in the file.
	uint32_t const camera = data.add_transform("Camera", Scene::NoParent, glm::vec3(0, -10, 2));
	data.add_mesh(head, "Head.mesh");
	data.add_mesh(world, "Ground");
	data.add_mesh(head, "Hat");
	data.add_camera(camera, 60.0f, 0.25f);
	data.add_lamp(arm, 'd', {255, 255, 255}, 1.0f);
	data.add_lamp(camera, 's', {10, 20, 30}, 0.5f, 30.0f);
	return data;
}

TEST(SceneFile, RoundTripsASmallLevel) {
	std::string const path = fixture_path();
	write_scene(path, small_level());

	Scene scene;
	struct MeshCall {
		Transform *transform;
		std::string name;
		size_t transforms_then;
	};
	std::vector<MeshCall> calls;
	scene.load(path, [&calls](Scene &s, Transform *t, std::string const &name) {
		// transforms_then records how many transforms existed when the callback ran.
		calls.push_back({t, name, transform_names(s).size()});
	});

	// Newest first: the list runs from the last record to the first.
	EXPECT_EQ(transform_names(scene), (std::vector<std::string>{"Camera", "Arm", "Head", "Body", "World"}));
	Transform *world = find(scene, "World");
	Transform *body = find(scene, "Body");
	Transform *head = find(scene, "Head");
	Transform *camera = find(scene, "Camera");
	EXPECT_EQ(children_of(world), "BodyArm");
	EXPECT_EQ(head->parent, body);
	EXPECT_EQ(camera->parent, nullptr);
	EXPECT_EQ(body->position, glm::vec3(1, 2, 3));
	EXPECT_EQ(body->rotation, glm::quat(0.5f, 0.5f, -0.5f, 0.5f));
	EXPECT_EQ(body->scale, glm::vec3(2, 2, 2));
	EXPECT_EQ(head->position, glm::vec3(0, 0, 1.5f));

	// on_mesh comes in file order, only once every transform exists.
	ASSERT_EQ(calls.size(), 3u);
	EXPECT_EQ(calls[0].transform, head);
	EXPECT_EQ(calls[0].name, "Head.mesh");
	EXPECT_EQ(calls[1].transform, world);
	EXPECT_EQ(calls[1].name, "Ground");
	EXPECT_EQ(calls[2].transform, head);
	EXPECT_EQ(calls[2].name, "Hat");
	for (MeshCall const &call : calls) EXPECT_EQ(call.transforms_then, 5u);

	ASSERT_NE(scene.first_camera, nullptr);
	EXPECT_EQ(scene.first_camera->transform, camera);
	EXPECT_EQ(scene.first_camera->near, 0.25f);
	// The file holds no aspect, so the camera keeps the default of 1.
	EXPECT_EQ(scene.first_camera->aspect, 1.0f);
	EXPECT_EQ(scene.first_camera->alloc_next, nullptr);

	// Lamps, too, run in reverse file order.
	std::vector<Scene::Lamp *> const lamps = walk_list(scene.first_lamp);
	ASSERT_EQ(lamps.size(), 2u);
	EXPECT_EQ(lamps[0]->type, 's');
	EXPECT_EQ(lamps[0]->transform, camera);
	// Energy is colour × energy / 255, here {10, 20, 30} × 0.5, which gives 5, 10 and 15. Near and
	// far are the lamp defaults.
	EXPECT_EQ(lamps[0]->energy, glm::vec3(5, 10, 15));
	EXPECT_EQ(lamps[0]->near, 0.1f);
	EXPECT_EQ(lamps[0]->far, 100.0f);
	EXPECT_EQ(lamps[1]->type, 'd');
	EXPECT_EQ(lamps[1]->transform, find(scene, "Arm"));
	// Loading creates no objects itself; meshes reach the scene only through on_mesh, and this
	// test's callback adds none.
	EXPECT_EQ(scene.first_object, nullptr);
}

// The record structs are shared by reader and writer, so only a byte image can show that
// both still follow the file layout.
TEST(SceneFile, WriterProducesTheDocumentedBytes) {
	SceneFileData data;
	uint32_t const t = data.add_transform("Ab", Scene::NoParent, glm::vec3(1, 2, 0), glm::quat(1.0f, 2.0f, 0.0f, -1.0f), glm::vec3(1, 1, 1));
	data.add_mesh(t, "M");
	data.add_camera(t, 90.0f, 0.5f);
	data.add_lamp(t, 's', {255, 128, 0}, 2.0f, 10.0f);
	std::ostringstream out;
	write_scene(out, data);

	std::string want;
	// u32 appends a value low byte first, four bytes in all.
	auto u32 = [&want](uint32_t v) { for (int i = 0; i < 4; ++i) want += char(v >> (8 * i)); };
	// Each chunk is four magic characters, a u32 length in bytes, and then the payload. The name
	// table holds "Ab" and "M" back to back.
	want += "str0"; u32(3); want += "AbM";
	want += "xfh0"; u32(52);
	u32(0xFFFFFFFF); u32(0); u32(2);                            // root, name "Ab"
	u32(0x3F800000); u32(0x40000000); u32(0);                   // position 1, 2, 0
	u32(0x40000000); u32(0); u32(0xBF800000); u32(0x3F800000);  // rotation x 2, y 0, z -1, w 1
	u32(0x3F800000); u32(0x3F800000); u32(0x3F800000);          // scale 1, 1, 1
	want += "msh0"; u32(12);
	u32(0); u32(2); u32(3);                                     // transform 0, name "M"
	want += "cam0"; u32(20);
	// The file stores a far value of 100, even though add_camera was given none.
	u32(0); want += "pers"; u32(0x42B40000); u32(0x3F000000); u32(0x42C80000); // fov 90, near 0.5, far 100
	want += "lmp0"; u32(20);
	u32(0); want += "s\xFF\x80"; want += '\0';                    // kind 's', colour 255, 128, 0
	u32(0x40000000); u32(0); u32(0x41200000);                   // energy 2, (unused), fov 10
	EXPECT_EQ(out.str(), want);
}

TEST(SceneFile, LoadAddsToWhatTheSceneHolds) {
	std::string const path = fixture_path();
	write_scene(path, small_level());
	Scene scene;
	Transform *existing = scene.add_transform();
	existing->name = "Existing";
	scene.load(path);
	scene.load(path);
	std::vector<std::string> const names = transform_names(scene);
	// 1 transform already present plus 5 from each of two loads: the second load adds fresh copies
	// and replaces nothing.
	ASSERT_EQ(names.size(), 11u);
	EXPECT_EQ(names.front(), "Camera");
	// Loaded transforms go in ahead of those already there, so the first one added ends up last.
	EXPECT_EQ(names.back(), "Existing");
	EXPECT_EQ(walk_list(scene.first_camera).size(), 2u);
}

TEST(SceneFile, DegreesAndLampColoursConvertExactly) {
	SceneFileData data;
	uint32_t const t = data.add_transform("T");
	data.add_camera(t, 90.0f, 0.5f);
	data.add_lamp(t, 's', {255, 128, 0}, 2.0f, 90.0f);
	data.add_lamp(t, 'h', {0, 0, 0}, 7.0f, 180.0f);
	data.add_lamp(t, 'd', {1, 1, 1}, 1.0f, 10.0f); // dividing after multiplying would give ...C1
	std::string const path = fixture_path();
	write_scene(path, data);

	Scene scene;
	scene.load(path);
	ASSERT_NE(scene.first_camera, nullptr);
	// 90 / 180 x 3.1415925f: one unit in the last place below the float nearest to pi / 2.
	EXPECT_EQ(std::bit_cast<uint32_t>(scene.first_camera->fovy), 0x3FC90FDAu);
	EXPECT_EQ(scene.first_camera->near, 0.5f);

	std::vector<Scene::Lamp *> const lamps = walk_list(scene.first_lamp);
	ASSERT_EQ(lamps.size(), 3u);
	// The list is newest first, so lamps[0] is the 10° lamp added as 'd'.
	EXPECT_EQ(std::bit_cast<uint32_t>(lamps[0]->spot_fov), 0x3E32B8C2u);
	EXPECT_EQ(lamps[1]->type, 'h');
	// A zero colour gives zero energy, whatever the energy factor.
	EXPECT_EQ(lamps[1]->energy, glm::vec3(0.0f));
	EXPECT_EQ(std::bit_cast<uint32_t>(lamps[1]->spot_fov), 0x40490FDAu);
	EXPECT_EQ(lamps[2]->type, 's');
	// 255 × 2 and 128 × 2, with no rounding.
	EXPECT_EQ(lamps[2]->energy, glm::vec3(510.0f, 256.0f, 0.0f));
	EXPECT_EQ(std::bit_cast<uint32_t>(lamps[2]->spot_fov), 0x3FC90FDAu);
}

TEST(SceneFile, SkipsUnknownCameraAndLampKindsAndGoesOn) {
	SceneFileData data;
	uint32_t const t = data.add_transform("T");
	data.add_camera(t, 50.0f, 1.0f);
	data.add_camera(t, 60.0f, 1.0f);
	data.add_camera(t, 70.0f, 1.0f);
	data.add_camera(t, 80.0f, 1.0f);
	// Only the exact, case-sensitive kind "pers" is loaded; here only the third camera, at 70°,
	// keeps it.
	data.cameras[0].kind = {'o', 'r', 't', 'h'};
	data.cameras[1].kind = {'P', 'E', 'R', 'S'};
	data.cameras[3].kind = {'p', 'e', 'r', 'x'};
	for (char kind : {'x', 'p', 'P', 'h', 's', 'd'}) data.add_lamp(t, kind, {1, 1, 1}, 1.0f);
	std::string const path = fixture_path();
	write_scene(path, data);

	Scene scene;
	::testing::internal::CaptureStdout();
	scene.load(path);
	// Every skipped entry prints one line to stdout, in file order, and loading goes on past it.
	EXPECT_EQ(::testing::internal::GetCapturedStdout(),
		"Ignoring non-perspective camera (orth) stored in file.\n"
		"Ignoring non-perspective camera (PERS) stored in file.\n"
		"Ignoring non-perspective camera (perx) stored in file.\n"
		"Ignoring unrecognized lamp type (x) stored in file.\n"
		"Ignoring unrecognized lamp type (P) stored in file.\n");

	std::vector<Scene::Camera *> const cameras = walk_list(scene.first_camera);
	ASSERT_EQ(cameras.size(), 1u);
	EXPECT_FLOAT_EQ(cameras[0]->fovy, glm::radians(70.0f));
	std::string types;
	for (Scene::Lamp const *lamp : walk_list(scene.first_lamp)) types += lamp->type;
	// 'x' and 'P' are dropped; the other four are kept and come newest first.
	EXPECT_EQ(types, "dshp");
}

TEST(SceneFile, RejectsMalformedRecordsWithTheFileNamed) {
	struct Case {
		char const *what;
		std::function<void(SceneFileData &)> spoil;
		std::string message; // after "scene file '<path>'"
	};
	std::vector<Case> const cases = {
		{"a parent that is the record itself", [](SceneFileData &d) { d.hierarchy[1].parent = 1; },
			" did not contain transforms in topological-sort order."},
		{"a parent that comes later", [](SceneFileData &d) { d.hierarchy[0].parent = 2; },
			" did not contain transforms in topological-sort order."},
		{"a hierarchy name that ends before it begins", [](SceneFileData &d) { d.hierarchy[2].name_begin = d.hierarchy[2].name_end + 1; },
			" contains hierarchy entry with invalid name indices"},
		{"a hierarchy name one past the table", [](SceneFileData &d) { d.hierarchy[2].name_end = uint32_t(d.names.bytes.size()) + 1; },
			" contains hierarchy entry with invalid name indices"},
		{"a mesh on the transform one past the last", [](SceneFileData &d) { d.meshes[0].transform = 3; },
			" contains mesh entry with invalid transform index (3)"},
		{"a mesh on transform 0xFFFFFFFF", [](SceneFileData &d) { d.meshes[0].transform = 0xFFFFFFFFu; },
			" contains mesh entry with invalid transform index (4294967295)"},
		{"a mesh name beyond the table", [](SceneFileData &d) { d.meshes[0].name_begin = d.meshes[0].name_end = 1000; },
			" contains mesh entry with invalid name indices"},
		{"a mesh name that ends before it begins", [](SceneFileData &d) { d.meshes[0].name_begin = 2; d.meshes[0].name_end = 1; },
			" contains mesh entry with invalid name indices"},
		{"a camera on a missing transform", [](SceneFileData &d) { d.cameras[0].transform = 12; },
			" contains camera entry with invalid transform index (12)"},
		{"a skipped camera kind is still index-checked", [](SceneFileData &d) { d.cameras[0].transform = 3; d.cameras[0].kind = {'o', 'r', 't', 'h'}; },
			" contains camera entry with invalid transform index (3)"},
		{"a lamp on a missing transform", [](SceneFileData &d) { d.lamps[0].transform = 3; },
			" contains lamp entry with invalid transform index (3)"},
	};
	for (Case const &test : cases) {
		SCOPED_TRACE(test.what);
		SceneFileData data;
		uint32_t const a = data.add_transform("A");
		uint32_t const b = data.add_transform("B", a);
		data.add_transform("C", b);
		data.add_mesh(b, "M");
		data.add_camera(a, 60.0f, 0.1f);
		data.add_lamp(a, 'p', {1, 2, 3}, 1.0f);
		test.spoil(data);
		std::string const path = fixture_path();
		write_scene(path, data);
		Scene scene;
		// Each message names the offending file by its full path in quotes.
		EXPECT_EQ(load_error(scene, path), "scene file '" + path + "'" + test.message);
	}
}

TEST(SceneFile, AcceptsNamesThatEndAtTheTableAndEmptyNames) {
	SceneFileData data;
	uint32_t const a = data.add_transform("");
	// The first transform gets an empty name.
	uint32_t const b = data.add_transform("Last", a);
	data.add_mesh(a, "");
	// This record starts and ends at the table's length as it stood then, giving an empty name at
	// the end. "End", added after it, ends exactly at the table's final length.
	data.meshes.push_back({b, uint32_t(data.names.bytes.size()), uint32_t(data.names.bytes.size())});
	data.add_mesh(b, "End");
	std::string const path = fixture_path();
	write_scene(path, data);

	Scene scene;
	std::vector<std::string> meshes;
	EXPECT_EQ(load_error(scene, path, [&meshes](Scene &, Transform *, std::string const &name) { meshes.push_back(name); }), "");
	EXPECT_EQ(transform_names(scene), (std::vector<std::string>{"Last", ""}));
	EXPECT_EQ(meshes, (std::vector<std::string>{"", "", "End"}));
}

TEST(SceneFile, KeepsWhatWasAddedBeforeAFailure) {
	SceneFileData data;
	uint32_t const a = data.add_transform("A");
	data.add_transform("B", a);
	data.add_camera(a, 60.0f, 0.1f);
	data.add_lamp(a, 'p', {1, 1, 1}, 1.0f);
	data.add_lamp(a, 'p', {1, 1, 1}, 1.0f);
	// Only transforms 0 and 1 exist, so the second lamp fails after the first one has already been
	// added.
	data.lamps[1].transform = 2;
	std::string const path = fixture_path();
	write_scene(path, data);

	Scene scene;
	EXPECT_NE(load_error(scene, path), "");
	// Nothing is rolled back: the transforms, the camera and the first lamp all stay in the scene.
	EXPECT_EQ(transform_names(scene), (std::vector<std::string>{"B", "A"}));
	EXPECT_EQ(walk_list(scene.first_camera).size(), 1u);
	EXPECT_EQ(walk_list(scene.first_lamp).size(), 1u);
}

TEST(SceneFile, DuplicateNamesMakeTwoTransforms) {
	SceneFileData data;
	data.add_transform("Twin");
	data.add_transform("Twin", 0);
	std::string const path = fixture_path();
	write_scene(path, data);
	Scene scene;
	scene.load(path);
	EXPECT_EQ(transform_names(scene), (std::vector<std::string>{"Twin", "Twin"}));
	// The newer Twin is first in the list; its parent is the older Twin, which comes right after
	// it.
	EXPECT_EQ(scene.first_transform->parent, scene.first_transform->alloc_next);
}

TEST(SceneFile, AnEmptyFileLeavesTheSceneAsItWas) {
	std::string const path = fixture_path();
	write_scene(path, SceneFileData());
	Scene scene;
	::testing::internal::CaptureStdout();
	::testing::internal::CaptureStderr();
	// Every chunk is present but empty, so nothing is added, nothing is printed, and on_mesh is
	// never called.
	std::string const error = load_error(scene, path, [](Scene &, Transform *, std::string const &) { ADD_FAILURE() << "no meshes"; });
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(error, "");
	EXPECT_EQ(scene.first_transform, nullptr);
	EXPECT_EQ(scene.first_object, nullptr);
	EXPECT_EQ(scene.first_lamp, nullptr);
	EXPECT_EQ(scene.first_camera, nullptr);
}

TEST(SceneFile, WarnsAboutTrailingDataAndStillLoads) {
	std::string const path = fixture_path();
	write_scene(path, small_level());
	{
		std::ofstream file(path, std::ios::binary | std::ios::app);
		// One extra byte after the last chunk is enough to trigger the warning.
		file.put('\0');
	}
	Scene scene;
	::testing::internal::CaptureStderr();
	std::string const error = load_error(scene, path);
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WARNING: trailing data in scene file '" + path + "'\n");
	EXPECT_EQ(error, "");
	// The warning goes to stderr, and all five transforms still load.
	EXPECT_EQ(transform_names(scene).size(), 5u);
}

TEST(SceneFile, ChunkFailuresComeFromTheChunkReader) {
	struct Case {
		char const *what;
		std::function<void(std::ostream &)> write; // nullptr: no file at all
		std::string message;
	};
	SceneFileData const level = small_level();
	std::vector<Case> const cases = {
		{"a missing file", nullptr, "Failed to read chunk header"},
		{"a file that stops after the cameras", [&level](std::ostream &to) {
			write_chunk(to, "str0", level.names.bytes);
			write_chunk(to, "xfh0", level.hierarchy);
			write_chunk(to, "msh0", level.meshes);
			// The lamp chunk is missing, so reading its header fails.
			write_chunk(to, "cam0", level.cameras);
		}, "Failed to read chunk header"},
		{"cameras before meshes", [&level](std::ostream &to) {
			write_chunk(to, "str0", level.names.bytes);
			write_chunk(to, "xfh0", level.hierarchy);
			write_chunk(to, "cam0", level.cameras);
			write_chunk(to, "msh0", level.meshes);
			write_chunk(to, "lmp0", level.lamps);
		}, "Unexpected magic number in chunk"},
		{"a hierarchy chunk one byte short of a record", [&level](std::ostream &to) {
			write_chunk(to, "str0", level.names.bytes);
			// One byte short of a single record cannot hold a whole number of records.
			std::vector<char> bytes(sizeof(Scene::HierarchyRecord) - 1, '\0');
			write_chunk(to, "xfh0", bytes);
		}, "Size of chunk not divisible by element size"},
	};
	for (Case const &test : cases) {
		SCOPED_TRACE(test.what);
		std::string const path = fixture_path();
		// All cases share one path, so the old file is removed first to make the missing-file case
		// really find no file.
		std::remove(path.c_str());
		if (test.write) write_file(path, test.write);
		Scene scene;
		::testing::internal::CaptureStdout();
		EXPECT_EQ(load_error(scene, path), test.message);
		::testing::internal::GetCapturedStdout();
		// No transform exists in any case, not even when the hierarchy chunk itself was read
		// without error, so no transform is added before every chunk has been read.
		EXPECT_EQ(scene.first_transform, nullptr);
	}
}

} // namespace
