#pragma once

// A small window with a current OpenGL 3.3 core context and the entry points bound, for tests
// that need real OpenGL (run them under xvfb-run). One context serves a whole test suite.
//
// Reading pixels back is for tests only, so glReadPixels is declared here rather than in GL.hpp.

#include "GL.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

extern "C" {
GLAPI void APIENTRY glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void *pixels);
GLAPI void APIENTRY glFinish(void);
}

struct GLTestContext : ::testing::Test {
	static constexpr int Width = 160;
	static constexpr int Height = 90;

	static inline SDL_Window *window = nullptr;
	static inline SDL_GLContext context = nullptr;

	static void SetUpTestSuite() {
		ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
		SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
		SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
		window = SDL_CreateWindow("gl test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, Width, Height, SDL_WINDOW_OPENGL);
		ASSERT_NE(window, nullptr) << SDL_GetError();
		context = SDL_GL_CreateContext(window);
		ASSERT_NE(context, nullptr) << SDL_GetError();
		bind_gl_entry_points();
	}

	static void TearDownTestSuite() {
		if (context) SDL_GL_DeleteContext(context);
		if (window) SDL_DestroyWindow(window);
		context = nullptr;
		window = nullptr;
		SDL_Quit();
	}

	void SetUp() override {
		ASSERT_NE(context, nullptr) << "No OpenGL context; is an X server (xvfb-run) there?";
		while (glGetError() != GL_NO_ERROR) {}
		glViewport(0, 0, Width, Height);
	}

	// The pixel at (x, y) of the back buffer, counted from the bottom left, as r, g, b, a.
	static std::array<uint8_t, 4> read_pixel(int x, int y) {
		std::array<uint8_t, 4> pixel{};
		glFinish();
		glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
		return pixel;
	}
};
