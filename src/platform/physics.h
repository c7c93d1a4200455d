// 2D rigid bodies on Chipmunk2D.
//
// A Space steps bodies and resolves contacts between their shapes. Bodies and shapes are owned
// by the game objects through shared pointers; the space keeps its own reference while they are
// in it. User data carries the game object and is never owned here.
//
// Removing a body or shape takes effect at once for the game, also inside a collision callback:
// it is marked dead (no further callbacks for pairs that involve it in this step or later ones)
// and Chipmunk removes it after the step. Every other contact of the step still gets its
// post-solve call. The contacts Chipmunk keeps from earlier steps for a removed shape are
// dropped in one pass for every shape removed since, at the start of the next step or the end of
// this one: the space holds the shape and its body until then.
#pragma once

#include <functional>
#include <memory>
#include <span>

namespace quelar::platform::physics {

struct Vect {
  double x = 0, y = 0;
};

class Space;

class Body {
 public:
  // A dynamic body.
  static std::shared_ptr<Body> New(double mass, double moment);
  ~Body();
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  Vect Position() const;
  void SetPosition(Vect p);
  double Angle() const;
  void SetAngle(double a);
  Vect Velocity() const;
  void SetVelocity(Vect v);
  // The engine's cosine and sine of the angle, which it keeps beside it.
  Vect Rotation() const;
  double AngularVelocity() const;
  void SetAngularVelocity(double w);
  double Mass() const;
  void Activate();

  void* native() const { return native_; }

 private:
  Body() = default;
  friend class Space;
  friend class Shape;
  void* native_ = nullptr;  // cpBody*
  Space* space_ = nullptr;
  bool dead_ = false;
};

class Shape {
 public:
  // A convex polygon from vertices (identity transform) with a rounding radius.
  static std::shared_ptr<Shape> NewPolygon(const std::shared_ptr<Body>& body, std::span<const Vect> vertices,
                                           double radius);
  // A box centred on the body.
  static std::shared_ptr<Shape> NewBox(const std::shared_ptr<Body>& body, double width, double height, double radius);
  ~Shape();
  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;

  void SetElasticity(double e);
  void SetFriction(double f);
  void SetUserData(void* data) { userData_ = data; }
  void* UserData() const { return userData_; }
  const std::shared_ptr<Body>& GetBody() const { return body_; }
  bool Dead() const { return dead_; }

 private:
  Shape() = default;
  friend class Space;
  void* native_ = nullptr;  // cpShape*
  std::shared_ptr<Body> body_;
  void* userData_ = nullptr;
  Space* space_ = nullptr;
  bool dead_ = false;
  // The space whose cached contacts still name this shape after it left.
  Space* cachedIn_ = nullptr;
};

// Moment of inertia of a polygon of the given mass.
double MomentForPolygon(double mass, std::span<const Vect> vertices, Vect offset, double radius);

// The contact of two shapes during a step, in the engine's order.
class Arbiter {
 public:
  Shape* A() const { return a_; }
  Shape* B() const { return b_; }
  Vect TotalImpulse() const;

 private:
  friend class Space;
  void* native_ = nullptr;
  Shape* a_ = nullptr;
  Shape* b_ = nullptr;
};

struct CollisionHandler {
  // Answer false to ignore the pair for this step (no response, no post-solve).
  std::function<bool(Arbiter&, Space&)> preSolve;
  std::function<void(Arbiter&, Space&)> postSolve;
};

class Space {
 public:
  // Zero gravity, no damping, 10 iterations, sleeping off.
  Space();
  ~Space();
  Space(const Space&) = delete;
  Space& operator=(const Space&) = delete;

  void AddBody(const std::shared_ptr<Body>& body);
  void AddShape(const std::shared_ptr<Shape>& shape);
  void RemoveBody(const std::shared_ptr<Body>& body);
  void RemoveShape(const std::shared_ptr<Shape>& shape);
  bool Contains(const Body& body) const;
  bool Contains(const Shape& shape) const;

  // Handler for collision types (0, 0): every touching pair.
  void SetCollisionHandler(CollisionHandler handler);
  void Step(double dt);

  int BodyCount() const;
  int ShapeCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelar::platform::physics
