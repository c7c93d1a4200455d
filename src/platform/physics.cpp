#include "platform/physics.h"

#include <chipmunk/chipmunk.h>
extern "C" {
#include <chipmunk/chipmunk_private.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace quelar::platform::physics {

namespace {

cpBody* cp(const Body& b) { return static_cast<cpBody*>(b.native()); }
cpVect cp(Vect v) { return cpv(v.x, v.y); }
Vect vect(cpVect v) { return Vect{v.x, v.y}; }

std::vector<cpVect> cpVerts(std::span<const Vect> vertices) {
  std::vector<cpVect> out;
  out.reserve(vertices.size());
  for (const Vect& v : vertices) out.push_back(cp(v));
  return out;
}

// Chipmunk aborts with a terse assertion on misuse; say what the game did wrong instead.
[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "physics: %s\n", what);
  std::abort();
}

}  // namespace

// ---- Body --------------------------------------------------------------------------------------

std::shared_ptr<Body> Body::New(double mass, double moment) {
  if (!(mass > 0 && std::isfinite(mass)) || !(moment > 0)) {
    misuse("a dynamic body needs a positive, finite mass and a positive moment");
  }
  std::shared_ptr<Body> b(new Body());
  b->native_ = cpBodyNew(mass, moment);
  cpBodySetUserData(static_cast<cpBody*>(b->native_), b.get());
  return b;
}

Body::~Body() { cpBodyFree(static_cast<cpBody*>(native_)); }

Vect Body::Position() const { return vect(cpBodyGetPosition(cp(*this))); }
void Body::SetPosition(Vect p) { cpBodySetPosition(cp(*this), cp(p)); }
double Body::Angle() const { return cpBodyGetAngle(cp(*this)); }
void Body::SetAngle(double a) { cpBodySetAngle(cp(*this), a); }
Vect Body::Velocity() const { return vect(cpBodyGetVelocity(cp(*this))); }
void Body::SetVelocity(Vect v) { cpBodySetVelocity(cp(*this), cp(v)); }
Vect Body::Rotation() const { return vect(cpBodyGetRotation(cp(*this))); }
double Body::AngularVelocity() const { return cpBodyGetAngularVelocity(cp(*this)); }
void Body::SetAngularVelocity(double w) { cpBodySetAngularVelocity(cp(*this), w); }
double Body::Mass() const { return cpBodyGetMass(cp(*this)); }
void Body::Activate() { cpBodyActivate(cp(*this)); }

// ---- Shape -------------------------------------------------------------------------------------

std::shared_ptr<Shape> Shape::NewPolygon(const std::shared_ptr<Body>& body, std::span<const Vect> vertices,
                                         double radius) {
  if (!body) misuse("a shape needs a body");
  if (vertices.size() < 3) misuse("a polygon needs at least three vertices");
  std::vector<cpVect> verts = cpVerts(vertices);
  std::shared_ptr<Shape> s(new Shape());
  s->body_ = body;
  s->native_ = cpPolyShapeNew(cp(*body), static_cast<int>(verts.size()), verts.data(), cpTransformIdentity, radius);
  cpShapeSetUserData(static_cast<cpShape*>(s->native_), s.get());
  return s;
}

std::shared_ptr<Shape> Shape::NewBox(const std::shared_ptr<Body>& body, double width, double height, double radius) {
  if (!body) misuse("a shape needs a body");
  std::shared_ptr<Shape> s(new Shape());
  s->body_ = body;
  s->native_ = cpBoxShapeNew(cp(*body), width, height, radius);
  cpShapeSetUserData(static_cast<cpShape*>(s->native_), s.get());
  return s;
}

Shape::~Shape() { cpShapeFree(static_cast<cpShape*>(native_)); }

void Shape::SetElasticity(double e) { cpShapeSetElasticity(static_cast<cpShape*>(native_), e); }
void Shape::SetFriction(double f) { cpShapeSetFriction(static_cast<cpShape*>(native_), f); }

double MomentForPolygon(double mass, std::span<const Vect> vertices, Vect offset, double radius) {
  std::vector<cpVect> verts = cpVerts(vertices);
  return cpMomentForPoly(mass, static_cast<int>(verts.size()), verts.data(), cp(offset), radius);
}

Vect Arbiter::TotalImpulse() const { return vect(cpArbiterTotalImpulse(static_cast<const cpArbiter*>(native_))); }

// ---- Space -------------------------------------------------------------------------------------
//
// What the game sees (Contains, the counts, Dead) changes at once. What Chipmunk holds follows it
// as soon as the space is unlocked: right away outside a step, in a post-step callback inside one.
// Until Chipmunk has really let go of a body or shape, the space keeps it alive, so the game may
// drop its own reference in the middle of a callback.

struct Space::Impl {
  Space* self = nullptr;
  cpSpace* space = nullptr;
  CollisionHandler handler;

  // Everything that is in the space for the game or still in Chipmunk's.
  std::unordered_map<Body*, std::shared_ptr<Body>> bodies;
  std::unordered_map<Shape*, std::shared_ptr<Shape>> shapes;
  // Objects whose place in Chipmunk's space may differ from the game's view.
  std::vector<Body*> pendingBodies;
  std::vector<Shape*> pendingShapes;
  // Shapes out of Chipmunk's space whose cached contacts are still to be dropped; held, with their
  // bodies, until then, since those contacts point at both.
  std::vector<std::shared_ptr<Shape>> leftWithContacts;

  static cpShape* native(const Shape& s) { return static_cast<cpShape*>(s.native_); }

  bool wanted(const Body& b) const { return b.space_ == self && !b.dead_; }
  bool wanted(const Shape& s) const { return s.space_ == self && !s.dead_; }

  // Bodies and shapes enter and leave the same way; these pick the tables of each.
  auto& owned(Body*) { return bodies; }
  auto& owned(Shape*) { return shapes; }
  auto& pending(Body*) { return pendingBodies; }
  auto& pending(Shape*) { return pendingShapes; }

  template <typename T>
  void add(const std::shared_ptr<T>& obj, const char* missing, const char* elsewhere) {
    if (!obj) misuse(missing);
    if (obj->space_ && obj->space_ != self) misuse(elsewhere);
    if (wanted(*obj)) return;
    obj->space_ = self;
    obj->dead_ = false;
    owned(obj.get()).emplace(obj.get(), obj);
    pending(obj.get()).push_back(obj.get());
    sync();
  }

  template <typename T>
  void remove(const std::shared_ptr<T>& obj) {
    if (!obj || !wanted(*obj)) return;
    obj->dead_ = true;
    pending(obj.get()).push_back(obj.get());
    sync();
  }

  template <typename Table>
  int countWanted(const Table& table) const {
    int n = 0;
    for (const auto& [obj, owner] : table) n += wanted(*obj);
    return n;
  }

  // Brings Chipmunk's space in line with the game's view, or arranges for it after the step.
  void sync() {
    if (pendingBodies.empty() && pendingShapes.empty()) return;
    if (cpSpaceIsLocked(space)) {
      // Chipmunk keeps one callback per key, so asking again in the same step is harmless.
      cpSpaceAddPostStepCallback(space, &Impl::postStep, this, this);
      return;
    }
    apply();
  }

  static void postStep(cpSpace*, void* key, void*) { static_cast<Impl*>(key)->apply(); }

  void apply() {
    std::vector<Body*> pb;
    std::vector<Shape*> ps;
    pb.swap(pendingBodies);
    ps.swap(pendingShapes);
    // Shapes leave before their bodies and bodies come before their shapes.
    for (Shape* s : ps) {
      if (!wanted(*s) && cpSpaceContainsShape(space, native(*s))) takeOut(s);
    }
    for (Body* b : pb) {
      if (!wanted(*b) && cpSpaceContainsBody(space, cp(*b))) cpSpaceRemoveBody(space, cp(*b));
    }
    for (Body* b : pb) {
      if (wanted(*b) && !cpSpaceContainsBody(space, cp(*b))) cpSpaceAddBody(space, cp(*b));
    }
    for (Shape* s : ps) {
      if (wanted(*s) && !cpSpaceContainsShape(space, native(*s))) {
        // Back in with contacts of its last stay still cached: they go first, so that no stale
        // contact can be taken for one of the new stay.
        if (s->cachedIn_) s->cachedIn_->impl_->dropLeftContacts();
        cpSpaceAddShape(space, native(*s));
      }
    }
    // Only now let go of what has left; releasing a shape may release its body too, so shapes
    // go first and bodies are looked up afterwards.
    std::vector<std::shared_ptr<Shape>> droppedShapes;
    forget(ps, droppedShapes);
    std::vector<std::shared_ptr<Body>> droppedBodies;
    forget(pb, droppedBodies);
  }

  // cpSpaceRemoveShape but for the contacts: Chipmunk drops a removed shape's cached contacts by a
  // pass over every contact it keeps, a thousand or more in a crowded field, and a dozen rocks
  // leave it a tick. One pass for all of them before the next step leaves the same contacts for a
  // fraction of the work. Every body here is dynamic.
  void takeOut(Shape* s) {
    cpShape* shape = native(*s);
    cpBody* body = shape->body;
    cpBodyActivate(body);
    cpBodyRemoveShape(body, shape);
    cpSpatialIndexRemove(space->dynamicShapes, shape, shape->hashid);
    shape->space = nullptr;
    shape->hashid = 0;
    s->cachedIn_ = self;
    leftWithContacts.push_back(shapes.at(s));
  }

  bool left(const cpShape* shape) const { return static_cast<const Shape*>(shape->userData)->cachedIn_ == self; }

  // What Chipmunk does to each cached contact of a shape it removes.
  static cpBool keepContact(void* element, void* data) {
    auto* arb = static_cast<cpArbiter*>(element);
    auto* impl = static_cast<Impl*>(data);
    if (!impl->left(arb->a) && !impl->left(arb->b)) return cpTrue;
    if (arb->state != CP_ARBITER_STATE_CACHED) {
      arb->state = CP_ARBITER_STATE_INVALIDATED;
      arb->handler->separateFunc(arb, impl->space, arb->handler->userData);
    }
    cpArbiterUnthread(arb);
    cpArrayDeleteObj(impl->space->arbiters, arb);
    cpArrayPush(impl->space->pooledArbiters, arb);
    return cpFalse;
  }

  void dropLeftContacts() {
    // Inside a step the contacts are in use; the step drops them when it ends.
    if (leftWithContacts.empty() || cpSpaceIsLocked(space)) return;
    cpSpaceLock(space);
    cpHashSetFilter(space->cachedArbiters, &Impl::keepContact, this);
    cpSpaceUnlock(space, cpTrue);
    for (const auto& s : leftWithContacts) {
      if (s->cachedIn_ == self) s->cachedIn_ = nullptr;
    }
    leftWithContacts.clear();
  }

  // Moves what has left the game's view out of its table into dropped, which holds it until
  // the caller is done.
  template <typename T>
  void forget(const std::vector<T*>& left, std::vector<std::shared_ptr<T>>& dropped) {
    auto& table = owned(static_cast<T*>(nullptr));
    for (T* o : left) {
      auto it = table.find(o);
      if (it != table.end() && !wanted(*o)) {
        if (o->space_ == self) o->space_ = nullptr;
        dropped.push_back(std::move(it->second));
        table.erase(it);
      }
    }
  }

  // A pair with a removed shape, or a shape on a removed body, is out of the game already.
  static bool live(const Shape* s) { return s && !s->dead_ && !s->body_->dead_; }

  bool shapesOf(cpArbiter* arb, Arbiter* out) {
    cpShape *a = nullptr, *b = nullptr;
    cpArbiterGetShapes(arb, &a, &b);
    out->native_ = arb;
    out->a_ = static_cast<Shape*>(cpShapeGetUserData(a));
    out->b_ = static_cast<Shape*>(cpShapeGetUserData(b));
    return live(out->a_) && live(out->b_);
  }

  static cpBool preSolve(cpArbiter* arb, cpSpace*, cpDataPointer data) {
    Impl* impl = static_cast<Impl*>(data);
    Arbiter a;
    if (!impl->shapesOf(arb, &a)) return cpFalse;
    if (!impl->handler.preSolve) return cpTrue;
    return impl->handler.preSolve(a, *impl->self) ? cpTrue : cpFalse;
  }

  static void postSolve(cpArbiter* arb, cpSpace*, cpDataPointer data) {
    Impl* impl = static_cast<Impl*>(data);
    Arbiter a;
    if (!impl->shapesOf(arb, &a) || !impl->handler.postSolve) return;
    impl->handler.postSolve(a, *impl->self);
  }
};

Space::Space() : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  cpSpace* s = cpSpaceNew();
  impl_->space = s;
  cpSpaceSetGravity(s, cpvzero);
  cpSpaceSetDamping(s, 1.0);
  cpSpaceSetIterations(s, 10);
  cpSpaceSetSleepTimeThreshold(s, INFINITY);
  cpCollisionHandler* h = cpSpaceAddCollisionHandler(s, 0, 0);
  h->preSolveFunc = &Impl::preSolve;
  h->postSolveFunc = &Impl::postSolve;
  h->userData = impl_.get();
}

Space::~Space() {
  Impl& m = *impl_;
  for (auto& [s, owned] : m.shapes) {
    if (cpSpaceContainsShape(m.space, Impl::native(*s))) m.takeOut(s);
    if (s->space_ == this) {
      s->space_ = nullptr;
      s->dead_ = true;
    }
  }
  for (auto& [b, owned] : m.bodies) {
    if (cpSpaceContainsBody(m.space, cp(*b))) cpSpaceRemoveBody(m.space, cp(*b));
    if (b->space_ == this) {
      b->space_ = nullptr;
      b->dead_ = true;
    }
  }
  m.dropLeftContacts();
  cpSpaceFree(m.space);
  m.shapes.clear();
  m.bodies.clear();
}

void Space::AddBody(const std::shared_ptr<Body>& body) {
  impl_->add(body, "AddBody of no body", "a body can be in one space only");
}

void Space::AddShape(const std::shared_ptr<Shape>& shape) {
  impl_->add(shape, "AddShape of no shape", "a shape can be in one space only");
}

void Space::RemoveBody(const std::shared_ptr<Body>& body) { impl_->remove(body); }
void Space::RemoveShape(const std::shared_ptr<Shape>& shape) { impl_->remove(shape); }

bool Space::Contains(const Body& body) const { return impl_->wanted(body); }
bool Space::Contains(const Shape& shape) const { return impl_->wanted(shape); }

void Space::SetCollisionHandler(CollisionHandler handler) { impl_->handler = std::move(handler); }

void Space::Step(double dt) {
  impl_->dropLeftContacts();
  cpSpaceStep(impl_->space, dt);
  // Shapes removed during the step are let go of at its end, as before.
  impl_->dropLeftContacts();
}

int Space::BodyCount() const { return impl_->countWanted(impl_->bodies); }
int Space::ShapeCount() const { return impl_->countWanted(impl_->shapes); }

}  // namespace quelar::platform::physics
