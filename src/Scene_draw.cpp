// The drawing half of Scene: client only, because it calls OpenGL (the scene graph itself is
// shared with the server, which links no display libraries).

#include "Scene.hpp"

#include "GL.hpp"

#include <glm/gtc/type_ptr.hpp>

#include <cassert>

void Scene::draw(Camera const *camera, uint32_t program_type) const {
	assert(camera && "Must have a camera to draw scene from.");
	assert(program_type < Object::ProgramTypes && "program_type < Object::ProgramTypes");
	draw(camera->projection() * camera->transform->world_to_local(), program_type);
}

void Scene::draw(Lamp const *lamp, uint32_t program_type) const {
	assert(lamp && "Must have a lamp to draw scene from.");
	assert(program_type < Object::ProgramTypes && "program_type < Object::ProgramTypes");
	draw(lamp->projection() * lamp->transform->world_to_local(), program_type);
}

// Every matrix is recomputed for every object on every call: nothing is cached between frames,
// so a transform moved since the last frame can never be drawn at its old place.
void Scene::draw(glm::mat4 const &world_to_clip, uint32_t program_type) const {
	assert(program_type < Object::ProgramTypes && "program_type < Object::ProgramTypes");

	for (Object const *object = first_object; object; object = object->alloc_next) {
		Object::ProgramSetup const &setup = object->programs[program_type];
		if (setup.program == 0) continue;

		glm::mat4 const local_to_world = object->transform->local_to_world();
		glm::mat4 const object_to_clip = world_to_clip * local_to_world;
		glm::mat3 const normal_to_light = glm::inverse(glm::transpose(glm::mat3(local_to_world)));

		glUseProgram(setup.program);
		if (setup.object_to_clip_location != -1) {
			glUniformMatrix4fv(setup.object_to_clip_location, 1, GL_FALSE, glm::value_ptr(object_to_clip));
		}
		// "Light" space is world space.
		if (setup.object_to_light_location != -1) {
			glUniformMatrix4fv(setup.object_to_light_location, 1, GL_FALSE, glm::value_ptr(local_to_world));
		}
		if (setup.normal_to_light_location != -1) {
			glUniformMatrix3fv(setup.normal_to_light_location, 1, GL_FALSE, glm::value_ptr(normal_to_light));
		}
		if (setup.before_draw) setup.before_draw();

		// A unit whose entry is 0 keeps whatever an earlier object bound there.
		for (uint32_t unit = 0; unit < setup.textures.size(); ++unit) {
			if (setup.textures[unit] == 0) continue;
			glActiveTexture(GL_TEXTURE0 + unit);
			glBindTexture(GL_TEXTURE_2D, setup.textures[unit]);
		}

		glBindVertexArray(setup.vao);
		glDrawArrays(GL_TRIANGLES, GLint(setup.start), GLsizei(setup.count));
	}

	for (uint32_t unit = 0; unit < 4; ++unit) {
		glActiveTexture(GL_TEXTURE0 + unit);
		glBindTexture(GL_TEXTURE_2D, 0);
	}
	glActiveTexture(GL_TEXTURE0);
}
