#pragma once
// A small HTTP/FTP file-transfer utility: each transfer runs on a thread of its own
// and reports to two optional listeners, called on that thread.
// Threads: a manager (start, cancel, destruction) belongs to the caller's thread.

#include <Poco/Net/StreamSocket.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <istream>
#include <list>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cti/Telvano.h"

namespace WY {

enum FileTransferState {
  FileTransferStarted = 0,
  FileTransferLoggedIn = 1,
  FileTransferProgress = 2,
  FileTransferFailed = 3,
  FileTransferFinished = 4,
  FileTransferBadScheme = 5,
};

class TELVANO_API FileTransferProgressListener {
 public:
  virtual ~FileTransferProgressListener();
  // done: the fraction transferred (state 2); unused is always 0.0.
  virtual void OnProgress(int taskId, int state, double done, double unused, unsigned int total) = 0;
};

class TELVANO_API FileTransferDebugInfoListener {
 public:
  virtual ~FileTransferDebugInfoListener();
  virtual void OnDebugInfo(const std::string& text) = 0;
};

class TELVANO_API FileTransferTask : public Poco::Runnable {
 public:
  enum Direction { Put = 0, Get = 1, Unset = 2 };

  FileTransferTask(Direction direction, const std::string& local, const std::string& remote,
                   FileTransferProgressListener* progress, FileTransferDebugInfoListener* debug);
  ~FileTransferTask() override;
  FileTransferTask(const FileTransferTask&) = delete;
  FileTransferTask& operator=(const FileTransferTask&) = delete;

  int Start();  // starts the thread; returns the task id (the thread's id)
  // Ends the transfer soon: the connection it talks on is shut down, so a silent or
  // trickling server cannot hold the caller of Cancel and Join. (An FTP data
  // connection is left to its own time-out.)
  void Cancel();
  void Join();
  bool IsRunning() const { return _thread.isRunning(); }
  int Id() const { return _thread.id(); }

 private:
  void run() override;
  void FtpGet();
  void FtpPut();
  void HttpGet();
  void HttpPut();
  unsigned long long CopyLoop(std::istream& source, std::ostream& target);
  void Report(int state, double done = 0.0, unsigned int total = 0);
  void Debug(const std::string& text);
  // A connected socket the transfer may block on, shut down by Cancel (at once when
  // cancelled already); Unwatch forgets them when a session ends.
  void Watch(const Poco::Net::StreamSocket& socket);
  void Unwatch();
  Poco::Net::StreamSocket Connect(const std::string& host, unsigned short port);

  Direction _direction = Unset;
  Poco::Thread _thread;
  std::string _local;
  std::string _remote;
  unsigned int _total = 0;
  std::atomic<bool> _cancel{false};
  std::mutex _watchMutex;
  std::vector<Poco::Net::StreamSocket> _watched;
  FileTransferProgressListener* _progress = nullptr;
  FileTransferDebugInfoListener* _debug = nullptr;
};

class TELVANO_API FileTransferManager {
 public:
  struct Task {
    int id;
    FileTransferTask* task;
  };

  FileTransferManager() = default;
  // A copy owns no tasks: each task belongs to the manager that started it.
  FileTransferManager(const FileTransferManager& other);
  FileTransferManager& operator=(const FileTransferManager& other);
  virtual ~FileTransferManager();

  // Stops the task (cancel, wait), then forgets and deletes it; unknown ids: nothing.
  void Cancel(int taskId);
  // Deletes every listed task whose thread has ended.
  void RemoveStoppedTask();
  Task* FindTask(int taskId);

 protected:
  int StartTask(FileTransferTask* task);

 private:
  std::list<Task> _tasks;
};

class TELVANO_API Downloader : public FileTransferManager {
 public:
  // The folder later gets write to; the file name is appended, so end it with "/".
  void SetLocalDir(const std::string& folder) { _localDir = folder; }
  int StartGet(const std::string& url, FileTransferProgressListener* progress, FileTransferDebugInfoListener* debug);

 private:
  std::string _localDir;
};

class TELVANO_API Uploader : public FileTransferManager {
 public:
  void SetRemoteDir(const std::string& target) { _remoteDir = target; }
  int StartPut(const std::string& localFile, FileTransferProgressListener* progress,
               FileTransferDebugInfoListener* debug);

 private:
  std::string _remoteDir = "./";
};

}  // namespace WY
